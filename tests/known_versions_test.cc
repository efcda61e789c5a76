// What the record of versions spares from one start to the next: an entry
// holds only while every fact of its file's listing does, and only when it
// was listed well after the file last changed.
#include "updater/known_versions.h"

#include <gtest/gtest.h>

#include <functional>

#include "fake_os.h"

namespace {

constexpr int64_t kHour = 3600 * kFileTicksPerSecond;

// Starts an hour apart over one program folder: a.dll differs, help.chm is
// an unversioned pair found identical.
struct Starts {
  Starts() {
    context.NewVerPath = shared;
    os.cache_folder = FakePath("Cache/");
    os.AddVersionedFile(shared + "a.dll", "5.0.1.0", "new a");
    os.AddVersionedFile(suite + "a.dll", "5.0.0.9", "old a");
    os.AddFile(shared + "help.chm", "same");
    os.AddFile(suite + "help.chm", "same");
  }

  // What one start took from the record, as the walk asks it.
  struct Seen {
    VersionOrigin shared_version = VersionOrigin::kRead;
    VersionOrigin local_version = VersionOrigin::kRead;
    bool pair_known = false;
  };
  Seen Start() {
    os.now += kHour;
    context.ProgramListing.Take(os, suite);
    FolderListing share;
    share.Take(os, shared);
    KnownVersions known(context, share);
    Seen seen;
    EXPECT_EQ(
        known.Version(RecordSide::kNewVersion, "a.dll", *share.Find("a.dll"), &seen.shared_version),
        "5.0.1.0");
    EXPECT_EQ(known.Version(RecordSide::kProgram, "a.dll", *context.ProgramListing.Find("a.dll"),
                            &seen.local_version),
              "5.0.0.9");
    const DirEntry& source = *share.Find("help.chm");
    const DirEntry& local = *context.ProgramListing.Find("help.chm");
    seen.pair_known = known.KnownIdentical(source, local);
    if (!seen.pair_known) known.FoundIdentical(source, local);
    known.Save();
    return seen;
  }

  FakeOs::File& FileAt(const std::string& path) { return os.files.at(path); }

  FakeOs os;
  LaunchContext context = VestinelContext(os);
  const std::string suite = FakePath("Suite/");
  const std::string shared = FakePath("Shared/New/");
};

struct KnownVersionsTest : testing::Test, Starts {};

TEST_F(KnownVersionsTest, AnEntryHoldsOnlyWhileEveryFactOfItsFileDoes) {
  const std::function<void(FakeOs::File&)> changes[] = {
      [](FakeOs::File& file) { file.content += "x"; },
      [](FakeOs::File& file) { file.facts.modified += 1; },
      [](FakeOs::File& file) { file.facts.changed += 1; },
      [](FakeOs::File& file) { file.facts.created += 1; },
      [](FakeOs::File& file) { file.facts.volume += 1; },
      [](FakeOs::File& file) { file.facts.file_id += 1; },
      [](FakeOs::File& file) { file.attributes |= kAttrHidden; },
  };
  const char* const paths[] = {"Shared/New/a.dll", "Suite/a.dll", "Shared/New/help.chm",
                               "Suite/help.chm"};
  for (size_t change = 0; change < std::size(changes); ++change) {
    for (const char* path : paths) {
      SCOPED_TRACE(std::to_string(change) + " " + path);
      Starts test;
      test.Start();
      changes[change](test.FileAt(FakePath(path)));

      const Seen seen = test.Start();

      // A version does not hang on the attributes; a pair does.
      const bool attributes = change + 1 == std::size(changes);
      const std::string name = path;
      EXPECT_EQ(seen.shared_version, name == "Shared/New/a.dll" && !attributes
                                         ? VersionOrigin::kRead
                                         : VersionOrigin::kRecord);
      EXPECT_EQ(seen.local_version, name == "Suite/a.dll" && !attributes ? VersionOrigin::kRead
                                                                         : VersionOrigin::kRecord);
      EXPECT_EQ(seen.pair_known, !name.ends_with("help.chm"));
      // What this start found again holds for the next.
      const Seen again = test.Start();
      EXPECT_EQ(again.shared_version, VersionOrigin::kRecord);
      EXPECT_EQ(again.local_version, VersionOrigin::kRecord);
      EXPECT_TRUE(again.pair_known);
    }
  }
}

TEST_F(KnownVersionsTest, AFileChangedCloseToTheListingIsTrustedOnlyOnceListedAgain) {
  struct Row {
    int64_t changed_before_listing;
    bool trusted;
  };
  const Row rows[] = {
      {kHour, true},   {kUnsettledTicks + 1, true}, {kUnsettledTicks, false}, {0, false},
      {-kHour, false},  // a file server's clock ahead of ours
  };
  for (const Row& row : rows) {
    for (const char* path : {"Shared/New/a.dll", "Suite/help.chm"}) {
      SCOPED_TRACE(std::to_string(row.changed_before_listing) + " " + path);
      Starts test;
      // The first start lists the folders an hour on.
      test.FileAt(FakePath(path)).facts.changed = test.os.now + kHour - row.changed_before_listing;

      test.Start();
      const Seen seen = test.Start();

      if (std::string(path).ends_with("a.dll")) {
        EXPECT_EQ(seen.shared_version == VersionOrigin::kRecord, row.trusted);
      } else {
        EXPECT_EQ(seen.pair_known, row.trusted);
      }
      // Read again and listed an hour later, the entry holds, unless the
      // file's time is that of the second listing.
      const Seen again = test.Start();
      EXPECT_EQ(again.shared_version == VersionOrigin::kRecord && again.pair_known,
                row.changed_before_listing >= 0);
    }
  }
}

TEST_F(KnownVersionsTest, ARecordNotWholeGivesNoEntryAndIsWrittenAgain) {
  Start();
  const std::string record = os.cache_folder + VersionRecordName(suite);
  std::string& bytes = FileAt(record).content;
  bytes.resize(bytes.size() - 1);

  const Seen seen = Start();
  EXPECT_EQ(seen.shared_version, VersionOrigin::kRead);
  EXPECT_EQ(seen.local_version, VersionOrigin::kRead);
  EXPECT_FALSE(seen.pair_known);

  const Seen again = Start();
  EXPECT_EQ(again.shared_version, VersionOrigin::kRecord);
  EXPECT_TRUE(again.pair_known);
}

// More files than a record may hold: it keeps what fits, and is read whole.
TEST(KnownVersionsBoundsTest, AWrittenRecordStaysWithinItsBounds) {
  FakeOs os;
  LaunchContext context = VestinelContext(os);
  context.NewVerPath = FakePath("Shared/");
  os.cache_folder = FakePath("Cache/");
  os.AddFolder(FakePath("Suite/"));
  const size_t count = kMaxRecordEntries + 100;
  for (size_t i = 0; i < count; ++i)
    os.AddVersionedFile(context.NewVerPath + std::string(60, 'n') + std::to_string(i),
                        "65535.65535.65535.65535");
  size_t from_record = 0;
  for (int start = 0; start < 2; ++start) {
    os.now += kHour;
    context.ProgramListing.Take(os, FakePath("Suite/"));
    FolderListing share;
    share.Take(os, context.NewVerPath);
    KnownVersions known(context, share);
    for (const DirEntry& entry : share.entries()) {
      VersionOrigin origin;
      known.Version(RecordSide::kNewVersion, std::string(share.Name(entry)), entry, &origin);
      from_record += origin == VersionOrigin::kRecord;
    }
    known.Save();
  }
  EXPECT_LE(os.Content(os.cache_folder + VersionRecordName(context.ProgramFolder)).size(),
            kMaxRecordBytes);
  EXPECT_GT(from_record, kMaxRecordEntries / 2);
  EXPECT_LE(from_record, kMaxRecordEntries);
}

}  // namespace
