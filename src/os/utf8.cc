#include "os/utf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t code) {
  return code >= 0xD800 && code <= 0xDBFF;
}
bool IsLowSurrogate(char32_t code) {
  return code >= 0xDC00 && code <= 0xDFFF;
}

char ContinuationByte(char32_t code, int shift) {
  return static_cast<char>(0x80 | (code >> shift & 0x3F));
}

}  // namespace

void AppendUtf8(std::string* out, char32_t code) {
  if (code > 0x10FFFF || IsHighSurrogate(code) || IsLowSurrogate(code)) code = kReplacement;
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | code >> 6);
    *out += ContinuationByte(code, 0);
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | code >> 12);
    *out += ContinuationByte(code, 6);
    *out += ContinuationByte(code, 0);
  } else {
    *out += static_cast<char>(0xF0 | code >> 18);
    *out += ContinuationByte(code, 12);
    *out += ContinuationByte(code, 6);
    *out += ContinuationByte(code, 0);
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(&out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    AppendUtf8(&out, unit);
  }
  return out;
}
