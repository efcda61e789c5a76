/*
 * Converts UTF-16 to UTF-8, and decodes and checks UTF-8 one sequence at a time. Utf16ToUtf8 joins
 * surrogate pairs and hands each code point to AppendUtf8, which writes one to four bytes. In the
 * other direction IsValidUtf8 steps through the text by the lengths DecodeUtf8 returns and stops
 * at the first 0. No state is kept between calls.
 */
#include "os/utf8.h"

#include <cstdint>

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
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendUtf8(&out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    AppendUtf8(&out, unit);
  }
  return out;
}

size_t DecodeUtf8(std::string_view text, size_t at, char32_t* decoded) {
  // Where 0 is returned |decoded| holds the bare lead byte, so the length must be looked at first.
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  *decoded = lead;
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t code = 0;
  // C0 and C1 are left out: they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop, which would otherwise read past a sequence cut short by the end.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  // Indexed by length: E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
  const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < lowest[length] || code > 0x10FFFF || IsHighSurrogate(code) || IsLowSurrogate(code))
    return 0;
  *decoded = code;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    char32_t code;
    const size_t length = DecodeUtf8(text, at, &code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}
