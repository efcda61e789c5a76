/*
 * Pins down, as tables of inputs and results, which texts count as 32-bit whole numbers and how a
 * file name's extension is cut out and upper-cased.
 */
#include "common/text_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(WholeNumberTest, ReadsTheFormsTheConfigurationUses) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  // Hexadecimal covers the full 32 bits, so 0xFFFFFFFF comes out as -1, while decimal stops at the
  // signed limits. Length counts too: $000000001 is worth 1 but has nine digits and is refused.
  const Case cases[] = {
      {"1", 1},
      {"2", 2},
      {"-1", -1},
      {"+7", 7},
      {"007", 7},
      {"0x10", 16},
      {"$10", 16},
      {"0X1f", 31},
      {"$aBc", 0xABC},
      {" 1", 1},
      {"\t 12", 12},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"0xFFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      // Anything else gives the default.
      {"1 ", -99},
      {"1x", -99},
      {"yes", -99},
      {"true", -99},
      {"", -99},
      {" ", -99},
      {"-", -99},
      {"+", -99},
      {"$", -99},
      {"0x", -99},
      {"0x1G", -99},
      {"2147483648", -99},
      {"-2147483649", -99},
      {"99999999999999999999", -99},
      {"0x123456789", -99},
      {"$000000001", -99},
      {"1.0", -99},
      {"- 1", -99},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseWholeNumber(c.text, -99), c.expected) << c.text;
}

TEST(UpperExtensionTest, IsTheLastDotOnUpperCased) {
  EXPECT_EQ(UpperExtension("a.ini"), ".INI");
  EXPECT_EQ(UpperExtension("archive.7z.bak"), ".BAK");
  EXPECT_EQ(UpperExtension("CHANGES"), "");
  EXPECT_EQ(UpperExtension("trailing."), ".");
  // The byte E0 stays as it is on both sides of the dot; only the ASCII z changes.
  EXPECT_EQ(UpperExtension("\xE0.\xE0z"), ".\xE0Z");
}

}  // namespace
