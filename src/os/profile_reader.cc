#include "os/profile_reader.h"

#include <cstdio>
#include <optional>

#include "os/answers.h"
#include "os/utf8.h"

namespace {

// The C locale's white space, listed so that 8-bit bytes are never taken as
// blanks whatever the current locale says, and Ctrl-Z, which ended text files
// under DOS and which the profile functions still take for a blank.
constexpr std::string_view kBlanks = " \t\n\v\f\r\x1A";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleEndianByteOrderMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigEndianByteOrderMark = "\xFE\xFF";

// An odd last byte is half a character and is dropped.
std::string Utf16FileText(std::string_view bytes, bool big_endian) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first);
  }
  return Utf16ToUtf8(units);
}

// |decoded| holds the text when it had to be converted.
std::string_view TextWithoutByteOrderMark(std::string_view bytes, std::string* decoded) {
  const bool big_endian = bytes.starts_with(kUtf16BigEndianByteOrderMark);
  if (big_endian || bytes.starts_with(kUtf16LittleEndianByteOrderMark)) {
    *decoded = Utf16FileText(bytes.substr(2), big_endian);
    return *decoded;
  }
  if (bytes.starts_with(kUtf8ByteOrderMark)) bytes.remove_prefix(kUtf8ByteOrderMark.size());
  return bytes;
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// ASCII only: the text is taken without a code page, so 8-bit bytes have no
// case and must match exactly.
char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// Splits at CR as well as LF, so a CR LF pair leaves an empty line behind,
// which the caller skips like any blank line.
std::string_view TakeLine(std::string_view* text) {
  const size_t end = text->find_first_of("\r\n");
  const std::string_view line = text->substr(0, end);
  text->remove_prefix(end == std::string_view::npos ? text->size() : end + 1);
  return line;
}

// |line| is trimmed. A '[' without a ']' after it does not open a section.
std::optional<std::string_view> SectionName(std::string_view line) {
  if (!line.starts_with('[')) return std::nullopt;
  const size_t close = line.rfind(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

std::string_view Unquote(std::string_view value) {
  if (value.size() < 2 || value.front() != value.back()) return value;
  if (value.front() != '"' && value.front() != '\'') return value;
  return value.substr(1, value.size() - 2);
}

// |line| is trimmed and not a section header; without '=' it is all name.
bool NamesKey(std::string_view line, std::string_view key) {
  return EqualsIgnoringCase(Trim(line.substr(0, line.find('='))), key);
}

// A file that cannot be opened or read reads as empty text, which holds no
// section and so gives the default. C stdio rather than a stream: a stream
// would set up the C++ library's locales on every start of the launcher.
std::string FileText(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  CountAnswer();
  if (!file) return text;
  char buffer[8192];
  while (const size_t got = std::fread(buffer, 1, sizeof buffer, file)) {
    CountAnswer();
    text.append(buffer, got);
  }
  std::fclose(file);
  CountAnswer();
  return text;
}

}  // namespace

bool FindProfileValue(std::string_view ini_text, std::string_view section, std::string_view key,
                      std::string* value) {
  std::string decoded;
  ini_text = TextWithoutByteOrderMark(ini_text, &decoded);
  // Lines before the first header belong to no section, not even to "".
  bool in_section = false;
  while (!ini_text.empty()) {
    const std::string_view line = Trim(TakeLine(&ini_text));
    if (line.empty()) continue;
    if (const std::optional<std::string_view> name = SectionName(line)) {
      // Only the first section of that name is searched.
      if (in_section) return false;
      in_section = EqualsIgnoringCase(*name, section);
      continue;
    }
    if (!in_section || !NamesKey(line, key)) continue;
    // The first line that names the key answers, also one without '=': that
    // key has no value and reads as missing.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    value->assign(Unquote(Trim(line.substr(equals + 1))).substr(0, kProfileValueMaxLength));
    return true;
  }
  return false;
}

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, const std::string& default_value) {
  const std::string text = FileText(path);
  std::string value;
  if (!FindProfileValue(text, section, key, &value)) return default_value;
  return value;
}
