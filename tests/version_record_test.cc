// The record's bytes: written entry by entry and read back the same, in
// pieces of any size; anything but one whole record of the same two folders
// is no record.
#include "updater/version_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kHour = 3600 * kFileTicksPerSecond;
const std::string kProgram = "/home/u/Suite/";
const std::string kShared = "/mnt/share/new/";

// Settled facts, taken an hour after the file changed.
FactsPrint Facts(int64_t modified, uint64_t file_id) {
  FileFacts facts;
  facts.modified = modified;
  facts.changed = modified;
  facts.created = modified - kHour;
  facts.volume = 7;
  facts.file_id = file_id;
  return PrintOf(facts, modified + kHour);
}

const RecordedVersion kVersions[] = {
    {RecordSide::kNewVersion, "a.dll", 100, Facts(kHour, 1), "5.0.1.0"},
    {RecordSide::kProgram, "a.dll", 90, Facts(kHour, 2), "5.0.0.9"},
};
const RecordedPair kPair = {
    "help.chm", {300, kAttrArchive, Facts(kHour, 3)}, {300, kAttrReadOnly, Facts(kHour, 4)}};
// Just copied: its local facts have not settled.
const RecordedCopy kCopy = {
    {"data.dat", {800, kAttrArchive, Facts(kHour, 5)}, {800, kAttrArchive, FactsPrint{0x1234}}},
    0xfedcba9876543210};

struct Bytes : AtomicFileWriter {
  bool Write(std::string_view piece) override {
    bytes += piece;
    return true;
  }
  bool Commit() override { return true; }
  std::string bytes;
};

// Two versioned files, an identical pair and a copy, written two hours in.
std::string WrittenRecord() {
  Bytes file;
  RecordWriter out(file, 2 * kHour, kProgram, kShared);
  out.Count(std::size(kVersions));
  for (const RecordedVersion& entry : kVersions) out.Version(entry);
  out.Count(1);
  out.Pair(kPair);
  out.Count(1);
  out.Copy(kCopy);
  EXPECT_TRUE(out.Finish());
  EXPECT_EQ(file.bytes.size(), RecordFrameBytes(kProgram, kShared) +
                                   RecordedVersionBytes("a.dll", "5.0.1.0") +
                                   RecordedVersionBytes("a.dll", "5.0.0.9") +
                                   RecordedPairBytes("help.chm") + RecordedCopyBytes("data.dat"));
  return file.bytes;
}

// Every entry a read handed on, as text.
struct Taken : RecordEntries {
  void Version(const RecordedVersion& entry) override {
    entries.push_back(std::to_string(static_cast<int>(entry.side)) + " " + entry.name + " " +
                      std::to_string(entry.size) + " " + std::to_string(entry.facts.bits) + " " +
                      entry.version);
  }
  void Pair(const RecordedPair& pair) override {
    pairs.push_back(pair.name);
    sides.push_back(pair.source);
    sides.push_back(pair.local);
  }
  void Copy(const RecordedCopy& copy) override {
    Pair(copy);
    digests.push_back(copy.digest);
  }
  std::vector<uint64_t> digests;
  std::vector<std::string> entries;
  std::vector<std::string> pairs;
  std::vector<RecordedSide> sides;
};

// The checksum the format ends with, so that a test can forge a record whose
// body is wrong in one way only.
std::string Resealed(std::string bytes) {
  // The old checksum is cut off first, so the input must hold at least eight bytes and whatever
  // stands last is lost.
  bytes.resize(bytes.size() - 8);
  // This is 64-bit FNV-1a: exclusive-or first, then multiply, with overflow wrapping as unsigned
  // arithmetic does. The cast to unsigned char matters where char is signed, because a byte such
  // as 0x80 would otherwise be sign-extended and alter the upper bits of the hash.
  uint64_t hash = 0xcbf29ce484222325;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  // Stored lowest byte first, whatever the byte order of the machine.
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(hash >> (8 * i) & 0xFF);
  return bytes;
}

TEST(VersionRecordTest, ARecordReadsBackWhatWasWrittenInPiecesOfAnySize) {
  struct Trickle : FileReader {
    std::string bytes;
    size_t at = 0, piece = 1;
    size_t Read(char* buffer, size_t size) override {
      const size_t given = bytes.copy(buffer, std::min(size, piece), at);
      at += given;
      piece = piece % 9 + 1;
      return given;
    }
  } file;
  file.bytes = WrittenRecord();
  Taken written;
  for (const RecordedVersion& entry : kVersions) written.Version(entry);
  written.Pair(kPair);
  written.Copy(kCopy);

  Taken read;
  int64_t written_at = 0;
  ASSERT_TRUE(ReadRecord(file, kProgram, kShared, read, &written_at));
  EXPECT_EQ(written_at, 2 * kHour);
  EXPECT_EQ(read.entries, written.entries);
  EXPECT_EQ(read.pairs, written.pairs);
  EXPECT_EQ(read.sides, written.sides);
  EXPECT_EQ(read.digests, written.digests);

  struct Refusing : AtomicFileWriter {
    bool Write(std::string_view) override { return false; }
    bool Commit() override { return true; }
  } refusing;
  RecordWriter out(refusing, 0, kProgram, kShared);
  out.Count(0);
  out.Count(0);
  out.Count(0);
  EXPECT_FALSE(out.Finish());
}

TEST(VersionRecordTest, AnythingButAWholeRecordOfTheSameFoldersGivesNoEntry) {
  const std::string good = WrittenRecord();
  std::vector<std::pair<std::string, std::string>> bad = {
      {"empty", ""},
      {"garbage", std::string(200, 'x')},
      {"huge", good + std::string(kMaxRecordBytes, '\0')},
      {"trailing byte",
       Resealed(good.substr(0, good.size() - 8) + "x" + good.substr(good.size() - 8))},
  };
  // Cut short anywhere, as a killed write could leave it, or changed in any
  // one byte.
  for (size_t length = 0; length < good.size(); ++length)
    bad.push_back({"cut at " + std::to_string(length), good.substr(0, length)});
  for (size_t at = 0; at < good.size(); ++at) {
    std::string flipped = good;
    flipped[at] ^= 0x20;
    bad.push_back({"byte flipped at " + std::to_string(at), flipped});
  }
  // Well sealed, yet not this launcher's record of these folders.
  const size_t format_at = 8, count_at = 8 + 4 + 8 + 4 + kProgram.size() + 4 + kShared.size();
  std::string other_format = good;
  other_format[format_at] = 1;
  bad.push_back({"another format", Resealed(other_format)});
  std::string too_many = good;
  too_many[count_at + 3] = 0x7F;
  bad.push_back({"count beyond the bound", Resealed(too_many)});
  std::string bad_side = good;
  bad_side[count_at + 4] = 2;
  bad.push_back({"no such side", Resealed(bad_side)});
  // The copy's count sits before it at the end, the pair's before both.
  const size_t copies_at = good.size() - 8 - RecordedCopyBytes("data.dat") - 4;
  const size_t pairs_at = copies_at - RecordedPairBytes("help.chm") - 4;
  for (const auto& [what, at] : {std::pair{"pairs beyond the bound", pairs_at},
                                 std::pair{"copies beyond the bound", copies_at}}) {
    std::string too_many_after = good;
    too_many_after[at + 3] = 0x7F;
    bad.push_back({what, Resealed(too_many_after)});
  }

  int64_t written_at = 0;
  for (const auto& [what, bytes] : bad) {
    Taken taken;
    EXPECT_FALSE(ReadRecord(bytes, kProgram, kShared, taken, &written_at)) << what;
  }
  for (const auto& [program, shared] :
       {std::pair{kProgram + "x/", kShared}, std::pair{kProgram, std::string("/mnt/other/")}}) {
    Taken taken;
    EXPECT_FALSE(ReadRecord(good, program, shared, taken, &written_at)) << program << shared;
    EXPECT_TRUE(taken.entries.empty());
  }
}

TEST(VersionRecordTest, EachProgramFolderHasARecordOfItsOwn) {
  EXPECT_EQ(VersionRecordName(kProgram), VersionRecordName(kProgram));
  EXPECT_NE(VersionRecordName(kProgram), VersionRecordName("/home/u/Suite2/"));
  // The name must work as a single file name, so no separator or drive colon of the folder's path
  // may remain in it.
  EXPECT_EQ(VersionRecordName(kProgram).find_first_of("/\\:"), std::string::npos);
}

}  // namespace
