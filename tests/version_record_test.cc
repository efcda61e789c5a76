/*
 * Tests the record that lets a later start reuse file versions and identical-pair findings without
 * reading the files again. Most tests fill a VersionRecord, serialise it at a chosen time and
 * parse the bytes into a second record for the same two folders, since trust is judged on what was
 * read back. They then change one thing at a time, be it a listed fact, the time of writing or a
 * byte of the record, and expect the entry or the whole record to be refused.
 */
#include "updater/version_record.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int64_t kHour = 3600 * kFileTicksPerSecond;
const std::string kProgram = "/home/u/Suite/";
const std::string kShared = "/mnt/share/new/";

// The change time follows the modification time, and the creation time keeps its default, so a
// test can alter any one fact and leave the rest matching.
FileFacts Facts(int64_t modified, uint64_t file_id) {
  FileFacts facts;
  facts.modified = modified;
  facts.changed = modified;
  facts.volume = 7;
  facts.file_id = file_id;
  return facts;
}

// The name stays empty because the record is given the name as a separate argument.
DirEntry Listed(uint64_t size, uint32_t attributes, const FileFacts& facts) {
  return {"", size, attributes, facts};
}

// An unversioned pair found identical, as both listings gave it.
const DirEntry kSharedDoc = Listed(300, kAttrArchive, Facts(kHour, 3));
const DirEntry kLocalDoc = Listed(300, kAttrArchive, Facts(kHour, 4));

// A record of two versioned files and an identical pair, written an hour
// after they last changed.
std::string WrittenRecord() {
  // The order of the Add calls does not matter to the lookups, but the number and the name lengths
  // do: the forged records further down compute byte offsets from two version entries and one pair
  // named help.chm.
  VersionRecord record(kProgram, kShared);
  record.Add(RecordSide::kNewVersion, "a.dll", 100, Facts(kHour, 1), "5.0.1.0");
  record.Add(RecordSide::kProgram, "a.dll", 90, Facts(kHour, 2), "5.0.0.9");
  record.AddIdentical("help.chm", kSharedDoc, kLocalDoc);
  return record.Serialise(2 * kHour);
}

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

TEST(VersionRecordTest, TrustsOnlyAnEntryWhoseSizeAndEveryFactMatch) {
  VersionRecord record(kProgram, kShared);
  ASSERT_TRUE(record.Parse(WrittenRecord()));
  const std::string* version =
      record.Trusted(RecordSide::kNewVersion, "a.dll", 100, Facts(kHour, 1));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(*version, "5.0.1.0");
  ASSERT_NE(record.Trusted(RecordSide::kProgram, "a.dll", 90, Facts(kHour, 2)), nullptr);
  EXPECT_EQ(*record.Trusted(RecordSide::kProgram, "a.dll", 90, Facts(kHour, 2)), "5.0.0.9");

  // One change for the size and one for each fact, so a field left out of the comparison fails
  // under its own index.
  const std::function<void(uint64_t&, FileFacts&)> changes[] = {
      [](uint64_t& size, FileFacts&) { ++size; },
      [](uint64_t&, FileFacts& facts) { facts.modified += 1; },
      [](uint64_t&, FileFacts& facts) { facts.changed += 1; },
      [](uint64_t&, FileFacts& facts) { facts.created += 1; },
      [](uint64_t&, FileFacts& facts) { facts.volume += 1; },
      [](uint64_t&, FileFacts& facts) { facts.file_id += 1; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    // Size and facts start afresh in each round; otherwise earlier changes would pile up and hide
    // a field that is not compared.
    uint64_t size = 100;
    FileFacts facts = Facts(kHour, 1);
    changes[i](size, facts);
    EXPECT_EQ(record.Trusted(RecordSide::kNewVersion, "a.dll", size, facts), nullptr) << i;
  }
  // Each side and name has its own entry.
  EXPECT_EQ(record.Trusted(RecordSide::kProgram, "a.dll", 100, Facts(kHour, 1)), nullptr);
  // Names are matched with their case, even though the size and facts given here are the right
  // ones.
  EXPECT_EQ(record.Trusted(RecordSide::kNewVersion, "A.DLL", 100, Facts(kHour, 1)), nullptr);
}

TEST(VersionRecordTest, TrustsAnIdenticalPairOnlyWhileBothSidesListAsTheyDid) {
  VersionRecord record(kProgram, kShared);
  ASSERT_TRUE(record.Parse(WrittenRecord()));
  EXPECT_TRUE(record.TrustedIdentical("help.chm", kSharedDoc, kLocalDoc));

  const std::function<void(DirEntry&)> changes[] = {
      [](DirEntry& side) { ++side.size; },
      [](DirEntry& side) { side.attributes |= kAttrHidden; },
      [](DirEntry& side) { side.facts.modified += 1; },
      [](DirEntry& side) { side.facts.changed += 1; },
      [](DirEntry& side) { side.facts.created += 1; },
      [](DirEntry& side) { side.facts.volume += 1; },
      [](DirEntry& side) { side.facts.file_id += 1; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    // Fresh copies each round, and only one side is changed per check, so neither side can cover
    // for the other.
    DirEntry shared = kSharedDoc, local = kLocalDoc;
    changes[i](shared);
    EXPECT_FALSE(record.TrustedIdentical("help.chm", shared, kLocalDoc)) << "shared " << i;
    changes[i](local);
    EXPECT_FALSE(record.TrustedIdentical("help.chm", kSharedDoc, local)) << "local " << i;
  }
  // The sides are not interchangeable, and a name has its own pair.
  EXPECT_FALSE(record.TrustedIdentical("help.chm", kLocalDoc, kSharedDoc));
  EXPECT_FALSE(record.TrustedIdentical("HELP.CHM", kSharedDoc, kLocalDoc));
  // A local file replaced is compared again.
  record.Forget(RecordSide::kProgram, "help.chm");
  EXPECT_FALSE(record.TrustedIdentical("help.chm", kSharedDoc, kLocalDoc));
}

TEST(VersionRecordTest, AFileChangedCloseToTheWritingIsNotTrusted) {
  struct Row {
    int64_t changed_before_writing;
    bool trusted;
  };
  // The limit itself is distrusted: a change exactly kRacyTicks before the writing fails, and one
  // tick earlier passes.
  const Row rows[] = {
      {kHour, true}, {kRacyTicks + 1, true}, {kRacyTicks, false},
      {0, false},    {-kHour, false},  // a file server's clock ahead of ours
  };
  const int64_t written_at = 10 * kHour;
  for (const Row& row : rows) {
    VersionRecord record(kProgram, kShared);
    FileFacts facts = Facts(kHour, 1);
    // Only the change time moves, while the modification time stays at one hour. With the row of
    // -kHour the file changed at hour 11 and the record was written at hour 10.
    facts.changed = written_at - row.changed_before_writing;
    record.Add(RecordSide::kNewVersion, "a.dll", 1, facts, "1.0.0.0");
    VersionRecord read(kProgram, kShared);
    // The same facts are looked up after the round trip, so a refusal comes from the time of
    // writing and not from a mismatch.
    ASSERT_TRUE(read.Parse(record.Serialise(written_at)));
    EXPECT_EQ(read.Trusted(RecordSide::kNewVersion, "a.dll", 1, facts) != nullptr, row.trusted)
        << row.changed_before_writing;
    // Either side of an identical pair changed so soon distrusts the pair.
    for (const bool local_side : {false, true}) {
      DirEntry shared = kSharedDoc, local = kLocalDoc;
      (local_side ? local : shared).facts.changed = facts.changed;
      VersionRecord pair(kProgram, kShared);
      pair.AddIdentical("help.chm", shared, local);
      VersionRecord pair_read(kProgram, kShared);
      ASSERT_TRUE(pair_read.Parse(pair.Serialise(written_at)));
      EXPECT_EQ(pair_read.TrustedIdentical("help.chm", shared, local), row.trusted)
          << row.changed_before_writing << (local_side ? " local" : " shared");
      // A distrusted pair must also be reported as racy, just as a distrusted version entry is
      // below.
      EXPECT_EQ(pair_read.HasRacyEntries(), !row.trusted);
    }
    EXPECT_EQ(read.HasRacyEntries(), !row.trusted);
  }
}

TEST(VersionRecordTest, AnythingButAWholeRecordOfTheSameFoldersGivesNoEntry) {
  const std::string good = WrittenRecord();
  // Each row is a label and the bytes to refuse. In the trailing byte row, Resealed drops the old
  // checksum and signs the body with its extra x, so the checksum is right and the surplus byte
  // alone is wrong.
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
    // Exclusive-or with a nonzero value changes the byte whatever it held, so no row is
    // accidentally the good record.
    flipped[at] ^= 0x20;
    bad.push_back({"byte flipped at " + std::to_string(at), flipped});
  }
  // Well sealed, yet not this launcher's record of these folders.
  const size_t format_at = 8, count_at = 8 + 4 + 8 + 4 + kProgram.size() + 4 + kShared.size();
  std::string other_format = good;
  other_format[format_at] = 1;
  bad.push_back({"another format", Resealed(other_format)});
  std::string too_many = good;
  // The folders are 14 and 15 bytes long, so the count starts at 24 + 14 + 4 + 15 = 57. Its fourth
  // byte is the highest when read low byte first, which turns 2 into 0x7F000002.
  too_many[count_at + 3] = 0x7F;
  bad.push_back({"count beyond the bound", Resealed(too_many)});
  std::string bad_side = good;
  // The first entry follows the four-byte count and opens with its side.
  bad_side[count_at + 4] = 2;
  bad.push_back({"no such side", Resealed(bad_side)});
  // The identical pair's count sits after the two version entries.
  const size_t pairs_at = good.size() - 8 - (4 + 8 + 2 * (8 + 4 + 40)) - 4;
  std::string too_many_pairs = good;
  // Counted from the end: 8 bytes of checksum, 12 for the length and text of help.chm, 52 for each
  // of the two sides, and 4 for the count itself, so it starts 128 bytes before the end. A change
  // to the stored facts moves this offset.
  too_many_pairs[pairs_at + 3] = 0x7F;
  bad.push_back({"pairs beyond the bound", Resealed(too_many_pairs)});

  for (const auto& [what, bytes] : bad) {
    VersionRecord record(kProgram, kShared);
    EXPECT_FALSE(record.Parse(bytes)) << what;
    // A refusal must leave nothing behind, not even entries read before the bad byte was met.
    EXPECT_EQ(record.size(), 0u) << what;
  }
  // The bytes are good here, and one folder at a time differs from those stored in them.
  for (const auto& [program, shared] :
       {std::pair{kProgram + "x/", kShared}, std::pair{kProgram, std::string("/mnt/other/")}}) {
    VersionRecord record(program, shared);
    EXPECT_FALSE(record.Parse(good)) << program << " " << shared;
    EXPECT_EQ(record.Trusted(RecordSide::kNewVersion, "a.dll", 100, Facts(kHour, 1)), nullptr);
  }
}

TEST(VersionRecordTest, AWrittenRecordStaysWithinItsBoundsAndReadsBack) {
  VersionRecord record(kProgram, kShared);
  // Goes past the entry limit with long names and the longest version text, for both kinds of
  // entry, so the limits on count and on bytes are pressed together.
  for (size_t i = 0; i < kMaxRecordEntries + 100; ++i) {
    record.Add(RecordSide::kNewVersion, std::string(60, 'n') + std::to_string(i), i,
               Facts(kHour, i), "65535.65535.65535.65535");
    record.AddIdentical(std::string(60, 'd') + std::to_string(i), kSharedDoc, kLocalDoc);
  }
  const std::string bytes = record.Serialise(2 * kHour);
  EXPECT_LE(bytes.size(), kMaxRecordBytes);
  VersionRecord read(kProgram, kShared);
  ASSERT_TRUE(read.Parse(bytes));
  // The lower bound keeps a record that meets its limits by dropping nearly everything from
  // passing.
  EXPECT_GT(read.size(), kMaxRecordEntries / 2);
  EXPECT_LE(read.size(), kMaxRecordEntries);
}

TEST(VersionRecordTest, EachProgramFolderHasARecordOfItsOwn) {
  EXPECT_EQ(VersionRecordName(kProgram), VersionRecordName(kProgram));
  EXPECT_NE(VersionRecordName(kProgram), VersionRecordName("/home/u/Suite2/"));
  // The name must work as a single file name, so no separator or drive colon of the folder's path
  // may remain in it.
  EXPECT_EQ(VersionRecordName(kProgram).find_first_of("/\\:"), std::string::npos);
}

}  // namespace
