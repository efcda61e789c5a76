// Windows-1251 (Cyrillic) text converted for systems that show Unicode.
#ifndef PYREL_OS_CP1251_H_
#define PYREL_OS_CP1251_H_

#include <string>
#include <string_view>

std::u16string Cp1251ToUtf16(std::string_view text);
std::string Cp1251ToUtf8(std::string_view text);

// A name as the system gives it (text in the ANSI code page on Windows,
// bytes elsewhere) in UTF-8. The Windows build's names are Windows-1251,
// the code page of the workstations; elsewhere valid UTF-8 is kept and
// other bytes are taken as Windows-1251 too, since they came from such a
// workstation.
std::string SystemNameToUtf8(std::string_view name);

#endif  // PYREL_OS_CP1251_H_
