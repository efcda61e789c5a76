/*
 * Reads an INI value as text and hands it, with the caller's default, to ParseWholeNumber.
 */
#include "common/ini_values.h"

#include "common/text_rules.h"
#include "os/os.h"

int32_t ReadIniWholeNumber(OsInterface& os, const std::string& path, const std::string& section,
                           const std::string& key, int32_t default_value) {
  return ParseWholeNumber(os.ReadIniString(path, section, key, ""), default_value);
}
