// INI files read by the rules of the Windows profile functions
// (GetPrivateProfileString), for systems that do not have them.
//
// Section and key names are matched without regard to case, blanks around
// names and values are trimmed (Ctrl-Z, 0x1A, counts as a blank), one pair of
// matching surrounding quotes is removed from a value, the first matching
// section and key win, and any line ending (CR LF, LF, CR) is accepted, also
// a missing last one. A line without '=' names a key without a value: the key
// reads as missing, and a later line with that key and a value is not seen
// (Wine's reading; Windows documents no rule).
//
// A file that starts with a UTF-16 byte order mark (little or big endian) is
// Unicode text, which Windows hands to the ANSI functions in the ANSI code
// page; here its values come out as UTF-8, the encoding of file names on the
// systems this reader serves, so a Cyrillic folder name stays a usable path.
// A lone surrogate becomes U+FFFD and an odd last byte is dropped. A UTF-8
// byte order mark at the start is skipped; the rest of such a file, and every
// other file, is taken byte for byte, with no code page conversion, so letters
// beyond ASCII match only in the same case (as under Wine).
//
// Where the behaviour of Windows is not known, this reader chooses:
// - a NUL byte is an ordinary byte of its line (Wine ends the line there);
// - after a UTF-8 byte order mark, 8-bit bytes are kept as they are (Wine
//   converts the text from UTF-8 to the ANSI code page);
// - a later section with the same name as an earlier one is not searched, so
//   a key that only the later one holds is missing;
// - lines before the first section header belong to no section, not even to
//   the one named "" (which "[]" opens; Wine puts them there);
// - a line that starts with '[' but has no ']' is an ordinary line of the
//   current section, and a ';' comment line is an ordinary line whose key
//   starts with ';';
// - blank lines are skipped, so they never count as a key named "".
#ifndef PYREL_OS_PROFILE_READER_H_
#define PYREL_OS_PROFILE_READER_H_

#include <cstddef>
#include <string>
#include <string_view>

// Longest value the profile read gives: its buffer holds 2048 characters
// with the terminating zero.
constexpr size_t kProfileValueMaxLength = 2047;

// Looks |section| / |key| up in the text of an INI file. False when the
// section or the key is missing; otherwise |value| gets the value, cut at
// kProfileValueMaxLength characters.
bool FindProfileValue(std::string_view ini_text, std::string_view section, std::string_view key,
                      std::string* value);

// Reads the file at |path| and looks the value up; |default_value| when the
// file cannot be read or the section or key is missing.
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, const std::string& default_value);

#endif  // PYREL_OS_PROFILE_READER_H_
