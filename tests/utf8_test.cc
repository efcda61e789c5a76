/*
 * Checks the UTF-8 helpers on exact bytes: encoding one code point, converting UTF-16, and
 * validating text. The cases sit on the edges where the encoded length changes or a value stops
 * being a character, since a wrong comparison shows there first. What cannot be encoded is
 * expected to become U+FFFD, the bytes EF BF BD, and not to be dropped.
 */
#include "os/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Utf8Of(char32_t code) {
  std::string out;
  AppendUtf8(&out, code);
  return out;
}

TEST(AppendUtf8Test, UsesTheShortestFormAtEachBoundary) {
  const struct {
    char32_t code;
    // Held as a std::string because the first case expects one zero byte, which a plain literal
    // would lose as its terminator.
    std::string utf8;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.code));
    EXPECT_EQ(Utf8Of(c.code), c.utf8);
  }
}

TEST(AppendUtf8Test, ReplacesWhatIsNoCharacter) {
  // The first and last of the high and of the low surrogates, then the first value past U+10FFFF.
  for (const char32_t code : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u}) {
    SCOPED_TRACE(static_cast<unsigned>(code));
    EXPECT_EQ(Utf8Of(code), "\xEF\xBF\xBD");
  }
}

TEST(Utf16ToUtf8Test, JoinsSurrogatePairsOnly) {
  EXPECT_EQ(Utf16ToUtf8(u"a\u0416\u20AC"), "a\xD0\x96\xE2\x82\xAC");
  EXPECT_EQ(Utf16ToUtf8(u"\U00010000\U0010FFFF"), "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
  // Lone halves, and a pair in the wrong order, are replaced one by one.
  const std::u16string lone = {0xD800, 'x', 0xDC00, 0xD800};
  // The x after the first half must survive: a high half with no low half behind it uses up one
  // unit, not two.
  EXPECT_EQ(Utf16ToUtf8(lone), "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD");
  const std::u16string reversed = {0xDC00, 0xD800};
  EXPECT_EQ(Utf16ToUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(IsValidUtf8Test, TakesOnlyWellFormedText) {
  struct Case {
    const char* text;
    bool valid;
  };
  // In the last row CB announces a two-byte character, but E8 is no continuation byte.
  const Case cases[] = {
      {"plain", true},
      {"\xD0\x96\xE2\x82\xAC\xF4\x8F\xBF\xBF", true},  // Zhe, euro, U+10FFFF
      {"\xC0\xAF", false},                             // overlong '/'
      {"\xE0\x80\xAF", false},                         // overlong, three bytes
      {"\xED\xA0\x80", false},                         // a surrogate
      {"\xF4\x90\x80\x80", false},                     // past U+10FFFF
      {"\xD0", false},                                 // cut short
      {"\xCB\xE8", false},                             // Windows-1251 text
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
}

}  // namespace
