// A listing's packed entries: each name read back as it was given, however
// the entries were made and whichever were removed; each found by its name
// as the system compares names; and the fingerprint of the facts, which
// must tell every fact and the moment they settled.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/folder_listing.h"
#include "fake_os.h"
#include "os/file_system.h"

namespace {

std::vector<std::string> NamesOf(const FolderEntries& entries) {
  std::vector<std::string> names;
  for (const DirEntry& entry : entries) names.emplace_back(entries.Name(entry));
  return names;
}

TEST(FolderEntriesTest, EachNameReadsBackAsGiven) {
  std::string packed;
  for (const std::string name : {"a.dll", "long name with spaces.txt", "\xEF\xEB"})
    packed += name + '\0';
  FolderEntries entries(packed);
  EXPECT_EQ(NamesOf(entries),
            (std::vector<std::string>{"a.dll", "long name with spaces.txt", "\xEF\xEB"}));
  entries.Add("added.exe", 7, kAttrReadOnly);
  entries.RemoveIf(
      [&](const DirEntry& entry) { return entries.Name(entry) == "long name with spaces.txt"; });
  entries.ShrinkToFit();
  EXPECT_EQ(NamesOf(entries), (std::vector<std::string>{"a.dll", "\xEF\xEB", "added.exe"}));
  EXPECT_EQ(entries[2].size, 7u);
  EXPECT_EQ(entries[2].attributes, kAttrReadOnly);
  EXPECT_TRUE(FolderEntries(std::string()).empty());
}

// The new-version folder's listing takes the names the program folder's
// holds as well; every name still reads as its own listing gave it, the
// one differing only in case included.
TEST(FolderEntriesTest, NamesTakenFromAnotherListingReadAsGiven) {
  FakeOs os;
  const std::string suite = FakePath("Suite/");
  const std::string shared = FakePath("Shared/");
  for (const char* name : {"a.dll", "Vestinel.exe", "old.dll"}) os.AddFile(suite + name, name);
  for (const char* name : {"new.dll", "a.dll", "VESTINEL.EXE", "more.txt"})
    os.AddFile(shared + name, name);
  FolderListing program;
  program.Take(os, suite);
  FolderListing share;
  share.Take(os, shared, &program);
  std::vector<std::string> names = NamesOf(share.entries());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"VESTINEL.EXE", "a.dll", "more.txt", "new.dll"}));
  ASSERT_NE(share.Find("a.dll"), nullptr);
  EXPECT_EQ(share.Name(*share.Find("a.dll")).data(), program.Name(*program.Find("a.dll")).data())
      << "taken, not copied";
  ASSERT_NE(share.Find("more.txt"), nullptr);
  EXPECT_EQ(share.Name(*share.Find("more.txt")), "more.txt");
}

TEST(FolderEntriesTest, AListingFindsEachNameAsTheSystemComparesNames) {
  FakeOs os;
  const std::string folder = FakePath("Suite/");
  for (const char* name : {"Vestinel.DLL", "b.txt", "a.dll", "Help.chm"})
    os.AddFile(folder + name, name);
  FolderListing listing;
  EXPECT_EQ(listing.Find("a.dll"), nullptr) << "before it is taken";
  listing.Take(os, folder);
  for (const char* name : {"Vestinel.DLL", "b.txt", "a.dll", "Help.chm"}) {
    const DirEntry* found = listing.Find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(listing.Name(*found), name);
    EXPECT_EQ(listing.PlaceOf(*found), static_cast<size_t>(found - &listing.entries()[0]));
  }
  const DirEntry* other_case = listing.Find("vestinel.dll");
#ifdef _WIN32
  ASSERT_NE(other_case, nullptr);
  EXPECT_EQ(listing.Name(*other_case), "Vestinel.DLL");
#else
  EXPECT_EQ(other_case, nullptr);
#endif
  EXPECT_EQ(listing.Find("c.dll"), nullptr);
  const DirEntry apart;
  EXPECT_EQ(listing.PlaceOf(apart), FolderListing::kNowhere);
}

TEST(FolderEntriesTest, ThePrintTellsEveryFactAndWhetherTheyHadSettled) {
  constexpr int64_t kHour = 3600 * kFileTicksPerSecond;
  FileFacts facts;
  facts.modified = kHour;
  facts.changed = kHour + 1;
  facts.created = kHour - 1;
  facts.volume = 7;
  facts.file_id = 42;
  const int64_t later = 2 * kHour;
  const FactsPrint print = PrintOf(facts, later);
  EXPECT_TRUE(print.settled());
  EXPECT_EQ(PrintOf(facts, later), print);
  for (int64_t FileFacts::*time :
       {&FileFacts::modified, &FileFacts::changed, &FileFacts::created}) {
    FileFacts changed = facts;
    changed.*time += 1;
    EXPECT_NE(PrintOf(changed, later), print);
  }
  for (uint64_t FileFacts::*id : {&FileFacts::volume, &FileFacts::file_id}) {
    FileFacts changed = facts;
    changed.*id ^= 1;
    EXPECT_NE(PrintOf(changed, later), print);
  }
  // The newest time, the change, counts: settled only once it lies more than
  // kUnsettledTicks back.
  EXPECT_TRUE(PrintOf(facts, facts.changed + kUnsettledTicks + 1).settled());
  EXPECT_FALSE(PrintOf(facts, facts.changed + kUnsettledTicks).settled());
  EXPECT_NE(PrintOf(facts, facts.changed + kUnsettledTicks), print);
}

}  // namespace
