// Windows-1251 (Cyrillic) text converted for systems that show Unicode.
#ifndef PYREL_OS_CP1251_H_
#define PYREL_OS_CP1251_H_

#include <string>
#include <string_view>

std::u16string Cp1251ToUtf16(std::string_view text);
std::string Cp1251ToUtf8(std::string_view text);

#endif  // PYREL_OS_CP1251_H_
