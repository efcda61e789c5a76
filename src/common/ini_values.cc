#include "common/ini_values.h"

#include "common/text_rules.h"
#include "os/file_system.h"

int32_t ReadIniWholeNumber(FileSystem& os, const std::string& path, const std::string& section,
                           const std::string& key, int32_t default_value) {
  return ParseWholeNumber(os.ReadIniString(path, section, key, ""), default_value);
}
