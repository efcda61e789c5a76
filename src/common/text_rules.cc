#include "common/text_rules.h"

std::string AsciiUpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string UpperExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return AsciiUpperCase(std::string(name.substr(dot)));
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view digits, int32_t* result) {
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t pattern = 0;
  for (char c : digits) {
    const int value = HexDigitValue(c);
    if (value < 0) return false;
    // Eight digits fill the 32 bits exactly, so "FFFFFFFF" comes out as -1.
    pattern = pattern << 4 | static_cast<uint32_t>(value);
  }
  *result = static_cast<int32_t>(pattern);
  return true;
}

bool ParseDecimal(std::string_view text, int32_t* result) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  // Accumulated as a magnitude so that the lowest value, whose magnitude
  // exceeds the highest, still fits.
  const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : INT32_MAX;
  int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
    // Checked after each digit, so the 64-bit sum cannot overflow however long the text is.
    if (magnitude > limit) return false;
  }
  *result = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

}  // namespace

int32_t ParseWholeNumber(std::string_view text, int32_t default_value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  int32_t result = 0;
  // A bare "$" has no digits and gives the default. So does "-0x10": its sign leads to
  // ParseDecimal, which stops at the 'x'.
  if (text.starts_with('$')) return ParseHex(text.substr(1), &result) ? result : default_value;
  if (text.starts_with("0x") || text.starts_with("0X"))
    return ParseHex(text.substr(2), &result) ? result : default_value;
  return ParseDecimal(text, &result) ? result : default_value;
}
