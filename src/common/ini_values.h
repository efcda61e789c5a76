// Typed reads of INI files through the system layer.
#ifndef PYREL_COMMON_INI_VALUES_H_
#define PYREL_COMMON_INI_VALUES_H_

#include <cstdint>
#include <string>

struct FileSystem;

// The whole-number read of an INI file: the string read, then the rule of
// ParseWholeNumber.
int32_t ReadIniWholeNumber(FileSystem& os, const std::string& path, const std::string& section,
                           const std::string& key, int32_t default_value);

#endif  // PYREL_COMMON_INI_VALUES_H_
