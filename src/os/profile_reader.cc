#include "os/profile_reader.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace {

// The C locale's white space, listed so that 8-bit bytes are never taken as
// blanks whatever the current locale says.
constexpr std::string_view kBlanks = " \t\n\v\f\r";
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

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

// |line| is trimmed and not a section header. A line without '=' is a key
// whose value is empty.
bool MatchKey(std::string_view line, std::string_view key, std::string* value) {
  const size_t equals = line.find('=');
  if (!EqualsIgnoringCase(Trim(line.substr(0, equals)), key)) return false;
  const std::string_view text = equals == std::string_view::npos
                                    ? std::string_view()
                                    : Unquote(Trim(line.substr(equals + 1)));
  value->assign(text.substr(0, kProfileValueMaxLength));
  return true;
}

}  // namespace

bool FindProfileValue(std::string_view ini_text, std::string_view section, std::string_view key,
                      std::string* value) {
  if (ini_text.starts_with(kUtf8ByteOrderMark)) ini_text.remove_prefix(kUtf8ByteOrderMark.size());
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
    if (in_section && MatchKey(line, key, value)) return true;
  }
  return false;
}

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, const std::string& default_value) {
  // A file that cannot be opened reads as empty text, which holds no section
  // and so gives the default.
  std::ifstream file(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::string value;
  if (!FindProfileValue(text, section, key, &value)) return default_value;
  return value;
}
