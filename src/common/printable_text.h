// Text that users and file names supply and that administrators read on a
// terminal or in a log: no control character, no escape sequence and no
// direction override ever goes out raw.
#ifndef PYREL_COMMON_PRINTABLE_TEXT_H_
#define PYREL_COMMON_PRINTABLE_TEXT_H_

#include <string>
#include <string_view>

// C0 and C1 controls, DEL, and the marks that reverse the direction of
// the text after them.
bool IsControlCharacter(char32_t code);

// |text| with each byte of a control character, and each byte that is not
// part of valid UTF-8, written as \xNN. What comes out is valid UTF-8 and
// printable; printable text comes out as it went in.
std::string Printable(std::string_view text);

// Valid UTF-8 without control characters.
bool IsPrintable(std::string_view text);

#endif  // PYREL_COMMON_PRINTABLE_TEXT_H_
