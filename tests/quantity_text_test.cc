#include "check/quantity_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(QuantityTextTest, SizesReadInTheLargestUnitThatGivesAtLeastOne) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1023 bytes"},
      {1024, "1 KiB"},
      {1536, "1.5 KiB"},
      {40960, "40 KiB"},
      {80926, "79.0 KiB"},
      {102'349, "100 KiB"},  // 99.95 KiB and up: no decimal
      {121'886, "119 KiB"},
      {1'048'063, "1023 KiB"},
      {1'048'575, "1.0 MiB"},  // would round to 1024 KiB
      {uint64_t{64} << 20, "64 MiB"},
      {81'830'600'704, "76.2 GiB"},
      {UINT64_MAX, "16 EiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(QuantityTextTest, CountsTakeThePluralButForOne) {
  EXPECT_EQ(Counted(0, "file"), "0 files");
  EXPECT_EQ(Counted(1, "workstation program"), "1 workstation program");
  EXPECT_EQ(Counted(2, "workstation program"), "2 workstation programs");
}

}  // namespace
