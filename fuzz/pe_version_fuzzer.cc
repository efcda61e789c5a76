// The PE version reader over arbitrary bytes in memory: it must stay within
// its byte bound, counting every byte it asks for, leave the outputs alone
// when it finds nothing, and find the same version when asked again. The
// completeness test over the same bytes stays within that bound too.
#include <cstdint>
#include <cstdlib>

#include "os/pe_version.h"

namespace {

class AskedBytes : public PeBytesInMemory {
 public:
  using PeBytesInMemory::PeBytesInMemory;
  uint64_t ReadAt(uint64_t offset, unsigned char* out, uint64_t size) override {
    asked_ += size;
    return PeBytesInMemory::ReadAt(offset, out, size);
  }
  uint64_t asked() const { return asked_; }

 private:
  uint64_t asked_ = 0;
};

// Neither neutral nor English, so that the language search can take every
// step it has.
constexpr uint16_t kUserLanguage = 0x402;
constexpr uint32_t kUntouched = 0xA5A5A5A5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AskedBytes headers({data, size});
  PeFileIsWhole(headers, size);
  if (headers.asked() > kPeVersionMaxBytesRead) std::abort();
  AskedBytes bytes({data, size});
  uint32_t ms = kUntouched;
  uint32_t ls = kUntouched;
  const bool found = ReadPeFixedFileVersion(bytes, kUserLanguage, &ms, &ls);
  if (bytes.asked() > kPeVersionMaxBytesRead) std::abort();
  if (!found) {
    if (ms != kUntouched || ls != kUntouched) std::abort();
    return 0;
  }
  PeBytesInMemory again({data, size});
  uint32_t again_ms = ~ms;
  uint32_t again_ls = ~ls;
  if (!ReadPeFixedFileVersion(again, kUserLanguage, &again_ms, &again_ls)) std::abort();
  if (again_ms != ms || again_ls != ls) std::abort();
  return 0;
}
