// The INI reader on arbitrary bytes. The input is SECTION LF KEY LF TEXT, so
// the names looked up come from the fuzzer as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text_rules.h"
#include "os/profile_reader.h"

namespace {

std::string_view TakeLine(std::string_view* input) {
  const size_t end = input->find('\n');
  const std::string_view line = input->substr(0, end);
  input->remove_prefix(end == std::string_view::npos ? input->size() : end + 1);
  return line;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

// A file that starts with a UTF-16 byte order mark is converted first; the
// checks that append text would shift its byte pairs.
bool IsUtf16(std::string_view text) {
  return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
}

struct Answer {
  bool found = false;
  std::string value;
  bool operator==(const Answer&) const = default;
};

Answer Find(std::string_view text, std::string_view section, std::string_view key) {
  Answer answer;
  answer.found = FindProfileValue(text, section, key, &answer.value);
  if (!answer.found) answer.value.clear();
  return answer;
}

std::string AsciiLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string section(TakeLine(&input));
  const std::string key(TakeLine(&input));
  const std::string_view text = input;

  const Answer answer = Find(text, section, key);
  // Names match without regard to ASCII case, found or not.
  Check(Find(text, AsciiUpperCase(section), AsciiUpperCase(key)) == answer);
  Check(Find(text, AsciiLowerCase(section), AsciiLowerCase(key)) == answer);
  if (!answer.found) return 0;
  // A value is the rest of one line, cut at the buffer's length.
  Check(answer.value.size() <= kProfileValueMaxLength);
  Check(answer.value.find_first_of("\r\n") == std::string::npos);

  // The first section and key win, so nothing added later changes the answer.
  if (IsUtf16(text)) return 0;
  const std::string longer = std::string(text) + "\n[" + section + "]\n" + key + "=later\n";
  Check(Find(longer, section, key) == answer);
  return 0;
}
