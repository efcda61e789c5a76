#include "common/log_line.h"

#include "common/local_time.h"
#include "common/printable_text.h"

namespace {

// "2026-12-17 08:02:13.412 +0200"
constexpr size_t kTimeLength = 29;

bool IsKeyCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The value at the start of |rest|, which it leaves after the value.
bool TakeValue(std::string_view* rest, std::string* value) {
  value->clear();
  // A bare value runs to the next blank. An empty one is refused, since LogField writes empty text
  // as a pair of quotes.
  if (rest->empty() || rest->front() != '"') {
    const size_t end = rest->find(' ');
    *value = rest->substr(0, end);
    rest->remove_prefix(end == std::string_view::npos ? rest->size() : end);
    return !value->empty();
  }
  for (size_t at = 1; at < rest->size(); ++at) {
    if ((*rest)[at] != '"') {
      *value += (*rest)[at];
      continue;
    }
    // Two quotes in a row stand for one and do not end the value: "a ""b""" reads as a "b".
    if (at + 1 < rest->size() && (*rest)[at + 1] == '"') {
      *value += '"';
      ++at;
      continue;
    }
    rest->remove_prefix(at + 1);
    return true;
  }
  return false;  // no closing quote
}

}  // namespace

std::string LogField(std::string_view key, std::string_view text) {
  const std::string value = Printable(text);
  // Tested on the printable form, which is the text that goes out.
  const bool bare = !value.empty() && value.find_first_of(" \"") == std::string::npos;
  std::string field = " ";
  field.append(key);
  field += '=';
  if (bare) return field.append(value);
  field += '"';
  for (char c : value) {
    field += c;
    if (c == '"') field += '"';
  }
  return field + '"';
}

std::string LogLine::Value(std::string_view key) const {
  // When a key is repeated, the first field wins.
  for (const auto& [name, value] : fields) {
    if (name == key) return value;
  }
  return "";
}

bool ParseLogLine(std::string_view text, LogLine* line) {
  int64_t moment;
  // The length test comes first, so both substr calls stay inside the text.
  if (text.size() < kTimeLength + 2 || !IsPrintable(text) ||
      !ParseLocalTime(text.substr(0, kTimeLength), &moment) || text.substr(kTimeLength, 2) != " [")
    return false;
  LogLine parsed;
  parsed.time = text.substr(0, kTimeLength);
  std::string_view rest = text.substr(kTimeLength + 2);
  const size_t close = rest.find("] ");
  if (close == std::string_view::npos || close == 0 ||
      rest.substr(0, close).find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  parsed.process = rest.substr(0, close);
  rest.remove_prefix(close + 2);
  const size_t event_end = rest.find(' ');
  parsed.event = rest.substr(0, event_end);
  if (parsed.event.empty()) return false;
  for (char c : parsed.event) {
    if (!IsKeyCharacter(c)) return false;
  }
  rest.remove_prefix(event_end == std::string_view::npos ? rest.size() : event_end);
  while (!rest.empty()) {
    // Exactly one blank precedes each field. This also refuses text right after a closing quote; a
    // second or trailing blank fails in the key checks below.
    if (rest.front() != ' ') return false;
    rest.remove_prefix(1);
    const size_t equals = rest.find('=');
    if (equals == std::string_view::npos || equals == 0) return false;
    std::string key(rest.substr(0, equals));
    for (char c : key) {
      if (!IsKeyCharacter(c)) return false;
    }
    rest.remove_prefix(equals + 1);
    std::string value;
    if (!TakeValue(&rest, &value)) return false;
    parsed.fields.emplace_back(std::move(key), std::move(value));
  }
  *line = std::move(parsed);
  return true;
}

std::string_view WholeLines(std::string_view log) {
  const size_t end = log.rfind('\n');
  return log.substr(0, end == std::string_view::npos ? 0 : end + 1);
}
