// Text rules that the launcher and the updater both follow: the same on
// every system, whatever its locale.
#ifndef PYREL_COMMON_TEXT_RULES_H_
#define PYREL_COMMON_TEXT_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>

// ASCII letters upper-cased, every other byte kept.
std::string AsciiUpperCase(std::string text);

// The part of |name| from its last '.' on, ASCII letters upper-cased; empty
// when there is no '.'.
std::string UpperExtension(std::string_view name);

// A whole number as the configuration files write it: decimal with an
// optional sign within the signed 32-bit range, or "$" / "0x" followed by at
// most eight hexadecimal digits taken as a 32-bit pattern; leading blanks
// allowed. Anything else, trailing characters included, gives
// |default_value|.
int32_t ParseWholeNumber(std::string_view text, int32_t default_value);

#endif  // PYREL_COMMON_TEXT_RULES_H_
