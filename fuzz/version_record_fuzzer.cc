// The record of versions over arbitrary bytes: a record that is whole reads
// back the same once written again, and stays within its bounds.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "updater/version_record.h"

// The folders the seeds were written for (fuzz/seeds.sh).
constexpr char kProgram[] = "/home/u/Suite/";
constexpr char kShared[] = "/mnt/share/new/";

namespace {

struct Taken : RecordEntries {
  void Version(const RecordedVersion& entry) override { versions.push_back(entry); }
  void Pair(const RecordedPair& pair) override { pairs.push_back(pair); }
  void Copy(const RecordedCopy& copy) override { copies.push_back(copy); }
  std::vector<RecordedVersion> versions;
  std::vector<RecordedPair> pairs;
  std::vector<RecordedCopy> copies;
};

struct Bytes : AtomicFileWriter {
  bool Write(std::string_view piece) override {
    bytes += piece;
    return true;
  }
  bool Commit() override { return true; }
  std::string bytes;
};

bool SamePair(const RecordedPair& x, const RecordedPair& y) {
  return x.name == y.name && x.source == y.source && x.local == y.local;
}

bool Same(const Taken& a, const Taken& b) {
  if (a.versions.size() != b.versions.size() || a.pairs.size() != b.pairs.size() ||
      a.copies.size() != b.copies.size())
    return false;
  for (size_t i = 0; i < a.versions.size(); ++i) {
    const RecordedVersion &x = a.versions[i], &y = b.versions[i];
    if (x.side != y.side || x.name != y.name || x.size != y.size || x.facts != y.facts ||
        x.version != y.version)
      return false;
  }
  for (size_t i = 0; i < a.pairs.size(); ++i) {
    if (!SamePair(a.pairs[i], b.pairs[i])) return false;
  }
  for (size_t i = 0; i < a.copies.size(); ++i) {
    if (!SamePair(a.copies[i], b.copies[i]) || a.copies[i].digest != b.copies[i].digest)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Taken read;
  int64_t written_at = 0;
  if (!ReadRecord(std::string_view(reinterpret_cast<const char*>(data), size), kProgram, kShared,
                  read, &written_at))
    return 0;
  Bytes file;
  RecordWriter out(file, written_at, kProgram, kShared);
  out.Count(read.versions.size());
  for (const RecordedVersion& entry : read.versions) out.Version(entry);
  out.Count(read.pairs.size());
  for (const RecordedPair& pair : read.pairs) out.Pair(pair);
  out.Count(read.copies.size());
  for (const RecordedCopy& copy : read.copies) out.Copy(copy);
  if (!out.Finish() || file.bytes.size() > kMaxRecordBytes) std::abort();
  Taken again;
  int64_t again_at = 0;
  if (!ReadRecord(file.bytes, kProgram, kShared, again, &again_at) || again_at != written_at ||
      !Same(read, again))
    std::abort();
  return 0;
}
