// The record of versions over arbitrary bytes: a record that is not whole
// gives no entry, and one that is reads back the same once written again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/version_record.h"

// The folders the seeds were written for (fuzz/seeds.sh).
constexpr char kProgram[] = "/home/u/Suite/";
constexpr char kShared[] = "/mnt/share/new/";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VersionRecord record(kProgram, kShared);
  if (!record.Parse(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (record.size() != 0) std::abort();
    return 0;
  }
  const std::string written = record.Serialise(0);
  if (written.size() > kMaxRecordBytes) std::abort();
  VersionRecord again(kProgram, kShared);
  if (!again.Parse(written) || !again.SameEntries(record)) std::abort();
  return 0;
}
