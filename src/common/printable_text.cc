/*
 * Decides which characters may go out raw. Printable and IsPrintable walk the text with the same
 * two tests, and the escapes are plain ASCII, so the output of the first passes the second.
 */
#include "common/printable_text.h"

#include <cstdio>

#include "os/utf8.h"

namespace {

void AppendEscaped(std::string* out, std::string_view bytes) {
  for (char c : bytes) {
    char escaped[8];
    // The cast keeps a byte above 0x7F from being sign-extended into more than two digits.
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
    *out += escaped;
  }
}

}  // namespace

bool IsControlCharacter(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
         code == 0x200F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t code;
    const size_t length = DecodeUtf8(text, at, &code);
    // Only one byte is escaped, so that decoding resumes at the very next one.
    if (length == 0) {
      AppendEscaped(&out, text.substr(at, 1));
      ++at;
      continue;
    }
    // Each byte of the character is escaped: U+202E becomes \xE2\x80\xAE.
    if (IsControlCharacter(code))
      AppendEscaped(&out, text.substr(at, length));
    else
      out.append(text, at, length);
    at += length;
  }
  return out;
}

bool IsPrintable(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    char32_t code;
    const size_t length = DecodeUtf8(text, at, &code);
    if (length == 0 || IsControlCharacter(code)) return false;
    at += length;
  }
  return true;
}
