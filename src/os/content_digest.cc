#include "os/content_digest.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4F;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5;

uint64_t Rotated(uint64_t value, int by) {
  return value << by | value >> (64 - by);
}

// Little-endian whatever the machine.
uint64_t Word(const char* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  return value;
}

uint64_t Round(uint64_t lane, uint64_t input) {
  return Rotated(lane + input * kPrime2, 31) * kPrime1;
}

uint64_t Merged(uint64_t hash, uint64_t lane) {
  return (hash ^ Round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

ContentDigest::ContentDigest() : lanes_{kPrime1 + kPrime2, kPrime2, 0, uint64_t{0} - kPrime1} {}

void ContentDigest::Add(std::string_view bytes) {
  length_ += bytes.size();
  const auto stripe = [this](const char* at) {
    for (int lane = 0; lane < 4; ++lane) lanes_[lane] = Round(lanes_[lane], Word(at + 8 * lane, 8));
  };
  if (pending_size_ > 0) {
    const size_t taken = std::min(bytes.size(), sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, bytes.data(), taken);
    pending_size_ += taken;
    bytes.remove_prefix(taken);
    if (pending_size_ < sizeof pending_) return;
    stripe(pending_);
  }
  for (; bytes.size() >= sizeof pending_; bytes.remove_prefix(sizeof pending_))
    stripe(bytes.data());
  std::memcpy(pending_, bytes.data(), bytes.size());
  pending_size_ = bytes.size();
}

uint64_t ContentDigest::Value() const {
  uint64_t hash = kPrime5;
  if (length_ >= sizeof pending_) {
    hash = Rotated(lanes_[0], 1) + Rotated(lanes_[1], 7) + Rotated(lanes_[2], 12) +
           Rotated(lanes_[3], 18);
    for (const uint64_t lane : lanes_) hash = Merged(hash, lane);
  }
  hash += length_;
  const char* at = pending_;
  size_t left = pending_size_;
  for (; left >= 8; at += 8, left -= 8)
    hash = Rotated(hash ^ Round(0, Word(at, 8)), 27) * kPrime1 + kPrime4;
  if (left >= 4) {
    hash = Rotated(hash ^ Word(at, 4) * kPrime1, 23) * kPrime2 + kPrime3;
    at += 4;
    left -= 4;
  }
  for (; left > 0; ++at, --left)
    hash = Rotated(hash ^ static_cast<unsigned char>(*at) * kPrime5, 11) * kPrime1;
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  return hash ^ hash >> 32;
}

uint64_t DigestOf(std::string_view bytes) {
  ContentDigest digest;
  digest.Add(bytes);
  return digest.Value();
}
