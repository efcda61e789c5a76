// A digest of a file's content, computed piece by piece as the bytes go by:
// a copy gets it at no extra read, and a later start tells by a local read
// alone that a file still holds what was copied into it.
//
// XXH64, as its published algorithm defines it. Not a cryptographic hash:
// whoever can write the program folder can replace the program itself, so
// only a file changed by accident must be told apart, and 64 bits leave one
// chance in 1.8e19 of missing that. It runs at the speed of memory, so the
// copy that computes it is no slower for it.
#ifndef PYREL_OS_CONTENT_DIGEST_H_
#define PYREL_OS_CONTENT_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

class ContentDigest {
 public:
  ContentDigest();
  void Add(std::string_view bytes);
  // The digest of every byte added so far.
  uint64_t Value() const;

 private:
  uint64_t lanes_[4];
  uint64_t length_ = 0;
  // Bytes short of a whole stripe of 32.
  char pending_[32];
  size_t pending_size_ = 0;
};

uint64_t DigestOf(std::string_view bytes);

#endif  // PYREL_OS_CONTENT_DIGEST_H_
