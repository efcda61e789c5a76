// The line format shared by the two programs that answer profile queries:
// the Win32 one that asks the system's profile functions and the native one
// that asks our reader. Names and values travel as hexadecimal so that any
// byte, NUL and line ends included, survives the trip.
//
// A query line:  FILE <tab> SECTION-HEX <tab> KEY-HEX
// An answer line: "+" VALUE-HEX when the key was found, "-" when not.
#ifndef PYREL_TESTS_PROFILE_QUERY_LINES_H_
#define PYREL_TESTS_PROFILE_QUERY_LINES_H_

#include <string>
#include <string_view>

struct ProfileQuery {
  std::string file;
  std::string section;
  std::string key;
};

inline std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

inline std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// False for a line that is not a query.
inline bool ParseQuery(std::string_view line, ProfileQuery* query) {
  const size_t first_tab = line.find('\t');
  const size_t second_tab = line.find('\t', first_tab + 1);
  if (first_tab == std::string_view::npos || second_tab == std::string_view::npos) return false;
  query->file = line.substr(0, first_tab);
  query->section = FromHex(line.substr(first_tab + 1, second_tab - first_tab - 1));
  query->key = FromHex(line.substr(second_tab + 1));
  return true;
}

inline std::string AnswerLine(bool found, std::string_view value) {
  if (!found) return "-\n";
  std::string line(1, '+');
  line += ToHex(value);
  line += '\n';
  return line;
}

#endif  // PYREL_TESTS_PROFILE_QUERY_LINES_H_
