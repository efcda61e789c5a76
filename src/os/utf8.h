// UTF-8, the form in which text that a file holds as Unicode reaches the
// rest of the program on systems whose file names are UTF-8 bytes.
#ifndef PYREL_OS_UTF8_H_
#define PYREL_OS_UTF8_H_

#include <string>
#include <string_view>

// Code points above U+10FFFF and lone surrogates are written as U+FFFD.
void AppendUtf8(std::string* out, char32_t code);

// Surrogate pairs are joined; a lone surrogate becomes U+FFFD, as the Windows
// conversion to UTF-8 makes it.
std::string Utf16ToUtf8(std::u16string_view text);

// Length of the UTF-8 sequence at |at| (below text.size()), its code point
// in |code|; 0 when it is not a valid one (overlong forms, surrogates and
// code points past U+10FFFF included).
size_t DecodeUtf8(std::string_view text, size_t at, char32_t* code);

// Whether |text| is well-formed UTF-8: no overlong forms, surrogates or code
// points past U+10FFFF.
bool IsValidUtf8(std::string_view text);

#endif  // PYREL_OS_UTF8_H_
