// The digest is XXH64's: its published values, and the same value however
// the bytes are cut into pieces.
#include "os/content_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Counting(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 256);
  return bytes;
}

TEST(ContentDigestTest, GivesXxh64sPublishedValues) {
  const struct {
    std::string bytes;
    uint64_t digest;
  } rows[] = {
      {"", 0xef46db3751d8e999},
      {"a", 0xd24ec4f1a98c6e5b},
      {"abc", 0x44bc2cf5ad770999},
      {"0123456789abcdef0123456789abcdefXYZ12345", 0x2206b063b06869c8},
      {Counting(1280), 0xafc184ad7938a354},
  };
  for (const auto& row : rows) EXPECT_EQ(DigestOf(row.bytes), row.digest) << row.bytes.size();
}

TEST(ContentDigestTest, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  const std::string bytes = Counting(1280);
  for (const size_t piece : {1, 3, 7, 31, 32, 33, 64, 100, 1279}) {
    ContentDigest digest;
    for (size_t at = 0; at < bytes.size(); at += piece)
      digest.Add(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(digest.Value(), DigestOf(bytes)) << piece;
  }
}

}  // namespace
