#include "os/pe_version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string FixturePath(const std::string& name) {
  std::string folder = FIXTURE_DIR;
#ifdef _WIN32
  // Under Wine a Unix path only works when the current drive happens to be Z:.
  if (folder.rfind('/', 0) == 0) folder = "Z:" + folder;
#endif
  return folder + "/" + name;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Dotted(uint32_t ms, uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
         std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

struct Outcome {
  // Empty when none was found and the outputs were left alone.
  std::string version;
  uint64_t bytes_read = 0;
};

Outcome ReadVersion(const std::string& path) {
  constexpr uint32_t kUntouched = 0xFFFFFFFF;
  uint32_t ms = kUntouched;
  uint32_t ls = kUntouched;
  Outcome outcome;
  const bool found = ReadPeFixedFileVersion(path, kNoUserLanguage, &ms, &ls, &outcome.bytes_read);
  if (found) {
    outcome.version = Dotted(ms, ls);
  } else if (ms != kUntouched || ls != kUntouched) {
    outcome.version = "none, yet outputs set to " + Dotted(ms, ls);
  }
  return outcome;
}

uint32_t Get16(const std::string& bytes, size_t at) {
  return static_cast<unsigned char>(bytes.at(at)) | static_cast<unsigned char>(bytes.at(at + 1))
                                                        << 8;
}
uint32_t Get32(const std::string& bytes, size_t at) {
  return Get16(bytes, at) | Get16(bytes, at + 2) << 16;
}
void Put16(std::string& bytes, size_t at, uint32_t value) {
  bytes.at(at) = static_cast<char>(value);
  bytes.at(at + 1) = static_cast<char>(value >> 8);
}
void Put32(std::string& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, value);
  Put16(bytes, at + 2, value >> 16);
}

// File offsets of the structures on the way to a fixture's version, found
// by a plain linear walk, to aim corruptions at.
struct Layout {
  size_t nt = 0;               // "PE\0\0"
  size_t optional = 0;         // The optional header.
  size_t directory_count = 0;  // NumberOfRvaAndSizes.
  size_t resource_field = 0;   // The resource table's data directory entry.
  size_t section_header = 0;   // The section holding the resource table.
  size_t root = 0;             // The resource table.
  size_t type_entry = 0;       // RT_VERSION in the root.
  size_t name_entry = 0;       // VS_VERSION_INFO among the names.
  size_t languages = 0;        // The directory of its languages.
  size_t language_entry = 0;   // The first language.
  size_t data_entry = 0;       // IMAGE_RESOURCE_DATA_ENTRY.
  size_t block = 0;            // VS_VERSIONINFO.
  size_t fixed = 0;            // VS_FIXEDFILEINFO.
};

size_t FindEntry(const std::string& bytes, size_t directory, uint32_t id) {
  const size_t count = Get16(bytes, directory + 12) + Get16(bytes, directory + 14);
  for (size_t i = 0; i < count; ++i)
    if (Get32(bytes, directory + 16 + 8 * i) == id) return directory + 16 + 8 * i;
  throw std::runtime_error("no resource entry " + std::to_string(id));
}

Layout Locate(const std::string& bytes) {
  Layout at;
  at.nt = Get32(bytes, 0x3C);
  at.optional = at.nt + 24;
  at.directory_count = at.optional + (Get16(bytes, at.optional) == 0x10B ? 92 : 108);
  at.resource_field = at.directory_count + 4 + 2 * 8;
  const uint32_t resource_rva = Get32(bytes, at.resource_field);
  const size_t sections = at.optional + Get16(bytes, at.nt + 20);
  for (size_t i = 0; i < Get16(bytes, at.nt + 6); ++i) {
    const size_t header = sections + 40 * i;
    const uint32_t start = Get32(bytes, header + 12);
    if (resource_rva >= start && resource_rva < start + Get32(bytes, header + 16))
      at.section_header = header;
  }
  // All of the fixtures' resources live in that one section.
  const uint32_t section_rva = Get32(bytes, at.section_header + 12);
  const uint32_t section_offset = Get32(bytes, at.section_header + 20);
  auto offset_of = [&](uint32_t rva) { return size_t{section_offset} + rva - section_rva; };
  auto target = [&](size_t entry) { return at.root + (Get32(bytes, entry + 4) & 0x7FFFFFFF); };
  at.root = offset_of(resource_rva);
  at.type_entry = FindEntry(bytes, at.root, 16);
  at.name_entry = FindEntry(bytes, target(at.type_entry), 1);
  at.languages = target(at.name_entry);
  at.language_entry = at.languages + 16;
  at.data_entry = target(at.language_entry);
  at.block = offset_of(Get32(bytes, at.data_entry));
  // Past wLength, wValueLength, wType, L"VS_VERSION_INFO" and the padding.
  at.fixed = at.block + 40;
  if (Get32(bytes, at.fixed) != 0xFEEF04BD) throw std::runtime_error("unexpected layout");
  return at;
}

struct Fixture {
  const char* file;
  const char* version;
};

const Fixture kVersioned[] = {
    {"probe-5.0.1.0.exe", "5.0.1.0"},       {"probe-10.2.0.315.exe", "10.2.0.315"},
    {"probe-1.0.0.0.exe", "1.0.0.0"},       {"probe-1.0.0.0-b.exe", "1.0.0.0"},
    {"resources32-2.3.4.5.dll", "2.3.4.5"},
};

// One PE32+ and one PE32 file to corrupt.
const Fixture kTargets[] = {kVersioned[1], kVersioned[4]};

TEST(PeVersionTest, FixturesGiveTheirFileVersion) {
  for (const Fixture& fixture : kVersioned) {
    const Outcome outcome = ReadVersion(FixturePath(fixture.file));
    EXPECT_EQ(outcome.version, fixture.version) << fixture.file;
    EXPECT_LE(outcome.bytes_read, kPeVersionMaxBytesRead) << fixture.file;
  }
}

// The fixtures must really differ where the tests above rely on it.
TEST(PeVersionTest, FixturesDifferWhereTheTestsNeedIt) {
  EXPECT_NE(ReadBytes(FixturePath("probe-1.0.0.0.exe")),
            ReadBytes(FixturePath("probe-1.0.0.0-b.exe")));
  const std::string differing = ReadBytes(FixturePath("probe-10.2.0.315.exe"));
  // dwProductVersionMS follows dwFileVersionLS.
  EXPECT_EQ(Get32(differing, Locate(differing).fixed + 16), 9u << 16 | 9u);
  const std::string pe32 = ReadBytes(FixturePath("resources32-2.3.4.5.dll"));
  EXPECT_EQ(Get16(pe32, Locate(pe32).optional), 0x10Bu);
}

TEST(PeVersionTest, NoVersionWithoutAVersionResource) {
  TempFolder temp;
  const std::string paths[] = {
      FixturePath("probe-unversioned.exe"),
      temp.Write("notes.txt", "MZ is not enough to make an executable\n"),
      temp.Write("empty.exe", ""),
      temp.path() + "missing.exe",
      temp.MakeFolder("folder.exe"),
  };
  for (const std::string& path : paths) {
    const Outcome outcome = ReadVersion(path);
    EXPECT_EQ(outcome.version, "") << path;
    EXPECT_LE(outcome.bytes_read, kPeVersionMaxBytesRead) << path;
  }
}

// The version counts once its own bytes are in the file, whatever follows.
TEST(PeVersionTest, TruncatedFileGivesTheVersionOnlyWhenAllOfItRemains) {
  TempFolder temp;
  for (const Fixture& fixture : kTargets) {
    const std::string whole = ReadBytes(FixturePath(fixture.file));
    const Layout at = Locate(whole);
    // The headers and the resource directory come before the version block.
    ASSERT_LT(at.data_entry, at.block) << fixture.file;
    const size_t block_end = at.block + Get16(whole, at.block);
    const size_t version_end = at.fixed + 16;
    const std::string path = temp.Write("cut.exe", whole);
    // Every length in the headers and around the version block, a spread
    // elsewhere; cutting from the end keeps each step a single resize.
    for (size_t length = whole.size(); length-- > 0;) {
      const bool near_version = length + 64 >= version_end && length <= block_end + 64;
      if (length >= 1024 && !near_version && length % 61 != 0) continue;
      std::filesystem::resize_file(path, length);
      const Outcome outcome = ReadVersion(path);
      EXPECT_EQ(outcome.version, length >= version_end ? fixture.version : "")
          << fixture.file << " cut at " << length;
      EXPECT_LE(outcome.bytes_read, kPeVersionMaxBytesRead);
    }
  }
}

struct Corruption {
  const char* what;
  void (*apply)(std::string& bytes, const Layout& at);
  bool keeps_version;
};

constexpr uint32_t kSubdirectory = 0x80000000;

// Appends a section mapping the resource section's raw data once more, at
// |rva|, so that a wrong lookup there would still find the version.
void AddAliasSection(std::string& bytes, const Layout& at, uint32_t rva) {
  const size_t count = Get16(bytes, at.nt + 6);
  const size_t table = at.optional + Get16(bytes, at.nt + 20);
  const size_t alias = table + 40 * count;
  if (alias + 40 > Get32(bytes, at.optional + 60)) throw std::runtime_error("headers are full");
  bytes.replace(alias, 40, bytes, at.section_header, 40);
  Put32(bytes, alias + 12, rva);
  Put16(bytes, at.nt + 6, static_cast<uint32_t>(count + 1));
}

// Files version.dll judges as this reader does.
const Corruption kCorruptions[] = {
    {"no MZ", [](std::string& b, const Layout&) { b[0] = 'Z'; }, false},
    {"alias section alone", [](std::string& b, const Layout& at) { AddAliasSection(b, at, 0); },
     true},
    {"e_lfanew past the end",
     [](std::string& b, const Layout&) { Put32(b, 0x3C, static_cast<uint32_t>(b.size())); }, false},
    {"negative e_lfanew", [](std::string& b, const Layout&) { Put32(b, 0x3C, 0xFFFFFFF0); }, false},
    {"no PE signature", [](std::string& b, const Layout& at) { b[at.nt] = 'Q'; }, false},
    {"ROM optional header", [](std::string& b, const Layout& at) { Put16(b, at.optional, 0x107); },
     false},
    {"two data directories",
     [](std::string& b, const Layout& at) { Put32(b, at.directory_count, 2); }, false},
    {"65535 sections", [](std::string& b, const Layout& at) { Put16(b, at.nt + 6, 0xFFFF); },
     false},
    {"raw data offset off the 512-byte grid",
     [](std::string& b, const Layout& at) {
       Put32(b, at.section_header + 20, Get32(b, at.section_header + 20) + 0x1FF);
     },
     true},
    {"raw data ends right after dwFileVersionLS",
     [](std::string& b, const Layout& at) {
       const size_t start = Get32(b, at.section_header + 20);
       Put32(b, at.section_header + 16, static_cast<uint32_t>(at.fixed + 16 - start));
     },
     true},
    {"no sections", [](std::string& b, const Layout& at) { Put16(b, at.nt + 6, 0); }, false},
    {"no resource table, though RVA 0 is mapped",
     [](std::string& b, const Layout& at) {
       AddAliasSection(b, at, 0);
       Put32(b, at.resource_field, 0);
     },
     false},
    {"resource table outside every section",
     [](std::string& b, const Layout& at) { Put32(b, at.resource_field, 0x7FFF0000); }, false},
    {"raw data past the end",
     [](std::string& b, const Layout& at) {
       Put32(b, at.section_header + 20, static_cast<uint32_t>(b.size()));
     },
     false},
    {"no raw data", [](std::string& b, const Layout& at) { Put32(b, at.section_header + 16, 0); },
     false},
    {"raw data size beyond the file",
     [](std::string& b, const Layout& at) { Put32(b, at.section_header + 16, 0xFFFFFFFF); }, true},
    {"65535 ID entries", [](std::string& b, const Layout& at) { Put16(b, at.root + 14, 0xFFFF); },
     false},
    {"65535 named entries",
     [](std::string& b, const Layout& at) { Put16(b, at.root + 12, 0xFFFF); }, false},
    {"name ID with bits set above its WORD",
     [](std::string& b, const Layout& at) { Put32(b, at.name_entry, 0x20001); }, true},
    {"type entry points back at the root",
     [](std::string& b, const Layout& at) { Put32(b, at.type_entry + 4, kSubdirectory); }, false},
    {"name entry points back at the root",
     [](std::string& b, const Layout& at) { Put32(b, at.name_entry + 4, kSubdirectory); }, false},
    {"no languages",
     [](std::string& b, const Layout& at) {
       Put16(b, at.languages + 12, 0);
       Put16(b, at.languages + 14, 0);
     },
     false},
    {"type entry is data",
     [](std::string& b, const Layout& at) {
       Put32(b, at.type_entry + 4, Get32(b, at.type_entry + 4) & ~kSubdirectory);
     },
     false},
    {"entry offset far past the section",
     [](std::string& b, const Layout& at) { Put32(b, at.type_entry + 4, 0xFFFFFFF0); }, false},
    {"data ends right after dwFileVersionLS",
     [](std::string& b, const Layout& at) {
       Put32(b, at.data_entry + 4, static_cast<uint32_t>(at.fixed + 16 - at.block));
     },
     true},
    {"longest block", [](std::string& b, const Layout& at) { Put16(b, at.block, 0xFFFF); }, true},
    {"no signature, no value length",
     [](std::string& b, const Layout& at) {
       Put32(b, at.fixed, 0);
       Put16(b, at.block + 2, 0);
     },
     true},
};

// Files this reader's own rules settle, where version.dll, which maps the
// file as an image, reads on: past SizeOfRawData, the resource data's Size
// and wLength, and through a subdirectory flag at the language level. For data outside the file it
// gives zeros, and data outside the image crashes it (under Wine).
const Corruption kStricterCorruptions[] = {
    {"raw data ends inside dwFileVersionLS",
     [](std::string& b, const Layout& at) {
       const size_t start = Get32(b, at.section_header + 20);
       Put32(b, at.section_header + 16, static_cast<uint32_t>(at.fixed + 12 - start));
     },
     false},
    {"language entry takes the root for data",
     [](std::string& b, const Layout& at) { Put32(b, at.language_entry + 4, 0); }, false},
    {"language entry is a directory, though the flagged offset is mapped",
     [](std::string& b, const Layout& at) {
       AddAliasSection(b, at, Get32(b, at.section_header + 12) + kSubdirectory);
       Put32(b, at.language_entry + 4, Get32(b, at.language_entry + 4) | kSubdirectory);
     },
     false},
    {"data outside every section",
     [](std::string& b, const Layout& at) { Put32(b, at.data_entry, 0x7FFF0000); }, false},
    {"empty data", [](std::string& b, const Layout& at) { Put32(b, at.data_entry + 4, 0); }, false},
    {"data ends a byte short of dwFileVersionLS",
     [](std::string& b, const Layout& at) {
       Put32(b, at.data_entry + 4, static_cast<uint32_t>(at.fixed + 15 - at.block));
     },
     false},
    {"data size beyond the file",
     [](std::string& b, const Layout& at) { Put32(b, at.data_entry + 4, 0xFFFFFFFF); }, true},
    {"empty block", [](std::string& b, const Layout& at) { Put16(b, at.block, 0); }, false},
    {"block ends inside the key", [](std::string& b, const Layout& at) { Put16(b, at.block, 20); },
     false},
    {"key without terminator",
     [](std::string& b, const Layout& at) {
       for (size_t i = at.block + 6; i < at.block + Get16(b, at.block); ++i) b[i] = 'A';
     },
     false},
};

using Corruptions = std::span<const Corruption>;

TEST(PeVersionTest, CorruptedFileGivesNoVersionOrTheRightOne) {
  TempFolder temp;
  for (const Fixture& fixture : kTargets) {
    const std::string whole = ReadBytes(FixturePath(fixture.file));
    const Layout at = Locate(whole);
    for (Corruptions table : {Corruptions(kCorruptions), Corruptions(kStricterCorruptions)}) {
      for (const Corruption& corruption : table) {
        std::string bytes = whole;
        corruption.apply(bytes, at);
        const Outcome outcome = ReadVersion(temp.Write("corrupt.exe", bytes));
        EXPECT_EQ(outcome.version, corruption.keeps_version ? fixture.version : "")
            << fixture.file << ": " << corruption.what;
        EXPECT_LE(outcome.bytes_read, kPeVersionMaxBytesRead) << corruption.what;
      }
    }
  }
}

// The PE32 fixture holds its version resource in the neutral language
// (2.3.4.5) and in German (7.7.7.7), in that order.
struct LanguageCase {
  const char* what;
  void (*apply)(std::string& bytes, const Layout& at);
  const char* version;
  uint16_t user_language = kNoUserLanguage;
};

void SwapLanguages(std::string& bytes, const Layout& at) {
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at.language_entry);
  std::swap_ranges(first, first + 8, first + 8);
}

void SetLanguages(std::string& bytes, const Layout& at, uint32_t first, uint32_t second) {
  Put32(bytes, at.language_entry, first);
  Put32(bytes, at.language_entry + 8, second);
}

// German, renamed, goes first: named entries precede the IDs.
void NameTheFirstLanguage(std::string& bytes, const Layout& at) {
  SwapLanguages(bytes, at);
  // The root's first named type lends its name.
  Put32(bytes, at.language_entry, Get32(bytes, at.root + 16));
  Put16(bytes, at.languages + 12, 1);
  Put16(bytes, at.languages + 14, 1);
}

const LanguageCase kLanguageCases[] = {
    {"as built", [](std::string&, const Layout&) {}, "2.3.4.5"},
    {"a named language first", NameTheFirstLanguage, "2.3.4.5"},
    {"a named language first, no neutral",
     [](std::string& b, const Layout& at) {
       NameTheFirstLanguage(b, at);
       Put32(b, at.language_entry + 8, 0x405);
     },
     "7.7.7.7"},
    {"no neutral", [](std::string& b, const Layout& at) { Put32(b, at.language_entry, 0x405); },
     "2.3.4.5"},
    {"no neutral, German first",
     [](std::string& b, const Layout& at) {
       Put32(b, at.language_entry, 0x40C);
       SwapLanguages(b, at);
     },
     "7.7.7.7"},
    {"no neutral, English second",
     [](std::string& b, const Layout& at) { SetLanguages(b, at, 0x405, 0x409); }, "7.7.7.7"},
    {"the neutral before the user's language", [](std::string&, const Layout&) {}, "2.3.4.5",
     0x407},
    {"no neutral, the user's language second",
     [](std::string& b, const Layout& at) { SetLanguages(b, at, 0x405, 0x407); }, "7.7.7.7", 0x407},
    {"the user's language before English",
     [](std::string& b, const Layout& at) { SetLanguages(b, at, 0x402, 0x409); }, "2.3.4.5", 0x402},
};

std::string PeWithLanguages(const LanguageCase& c) {
  std::string bytes = ReadBytes(FixturePath("resources32-2.3.4.5.dll"));
  c.apply(bytes, Locate(bytes));
  return bytes;
}

std::string VersionInMemory(const std::string& bytes, uint16_t user_language,
                            PeBytesInMemory* source_out = nullptr) {
  PeBytesInMemory source({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  uint32_t ms = 0;
  uint32_t ls = 0;
  const bool found = ReadPeFixedFileVersion(source, user_language, &ms, &ls);
  if (source_out) *source_out = source;
  return found ? Dotted(ms, ls) : "";
}

TEST(PeVersionTest, TakesTheNeutralTheUsersEnglishElseTheFirstLanguage) {
  const std::string pe32 = ReadBytes(FixturePath("resources32-2.3.4.5.dll"));
  const Layout at = Locate(pe32);
  ASSERT_EQ(Get16(pe32, at.languages + 14), 2u);
  ASSERT_EQ(Get32(pe32, at.language_entry), 0u);
  ASSERT_EQ(Get32(pe32, at.language_entry + 8), 0x407u);
  ASSERT_NE(Get32(pe32, at.root + 16) & kSubdirectory, 0u);
  TempFolder temp;
  for (const LanguageCase& c : kLanguageCases) {
    EXPECT_EQ(VersionInMemory(PeWithLanguages(c), c.user_language), c.version) << c.what;
    if (c.user_language != kNoUserLanguage) continue;
    const std::string path = temp.Write("languages.dll", PeWithLanguages(c));
    EXPECT_EQ(ReadVersion(path).version, c.version) << c.what;
  }
}

// Every single-byte change in the headers and the resource section: no crash
// and no unbounded read, and bytes nothing depends on change nothing.
TEST(PeVersionTest, SingleByteChangesStayBounded) {
  TempFolder temp;
  for (const Fixture& fixture : kTargets) {
    const std::string whole = ReadBytes(FixturePath(fixture.file));
    const Layout at = Locate(whole);
    const std::string path = temp.Write("flipped.exe", whole);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const size_t headers_end = Get32(whole, at.optional + 60);  // SizeOfHeaders
    const size_t section_start = Get32(whole, at.section_header + 20);
    const size_t section_end = section_start + Get32(whole, at.section_header + 16);
    std::vector<size_t> offsets;
    for (size_t offset = 0; offset < headers_end; ++offset) offsets.push_back(offset);
    for (size_t offset = section_start; offset < section_end; ++offset) offsets.push_back(offset);
    for (size_t offset : offsets) {
      // The DOS header but for e_magic and e_lfanew, and the DOS stub.
      const bool ignored = (offset >= 2 && offset < 0x3C) || (offset >= 0x40 && offset < at.nt);
      for (const unsigned char flip : {0x01, 0x80, 0xFF}) {
        file.seekp(static_cast<std::streamoff>(offset));
        file.put(static_cast<char>(whole[offset] ^ flip)).flush();
        const Outcome outcome = ReadVersion(path);
        EXPECT_LE(outcome.bytes_read, kPeVersionMaxBytesRead) << fixture.file << " @" << offset;
        if (ignored) {
          EXPECT_EQ(outcome.version, fixture.version) << fixture.file << " @" << offset;
        }
      }
      file.seekp(static_cast<std::streamoff>(offset));
      file.put(whole[offset]).flush();
    }
    ASSERT_TRUE(file.good());
  }
}

// A PE32+ file with its headers at |nt| and |sections| sections, the last
// of which maps everything from |table| (its file offset and RVA) to the
// file's end; the resource table starts there.
std::string Skeleton(size_t nt, size_t sections, size_t table, size_t size) {
  std::string b(size, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, static_cast<uint32_t>(nt));
  b.replace(nt, 4, std::string("PE\0\0", 4));
  Put16(b, nt + 6, static_cast<uint32_t>(sections));
  Put16(b, nt + 20, 240);  // SizeOfOptionalHeader
  const size_t optional = nt + 24;
  Put16(b, optional, 0x20B);
  Put32(b, optional + 108, 16);
  Put32(b, optional + 128, static_cast<uint32_t>(table));
  Put32(b, optional + 132, static_cast<uint32_t>(size - table));
  // Only the last section maps anything, so each lookup passes all others.
  const size_t last = optional + 240 + 40 * (sections - 1);
  Put32(b, last + 12, static_cast<uint32_t>(table));
  Put32(b, last + 16, static_cast<uint32_t>(size - table));
  Put32(b, last + 20, static_cast<uint32_t>(table));
  return b;
}

constexpr size_t SectionTableEnd(size_t nt, size_t sections) {
  return nt + 24 + 240 + 40 * sections;
}

// VS_VERSIONINFO of file version 7.6.5.4, as a resource compiler lays it
// out, without the string and variable information.
constexpr size_t kBlockSize = 92;
std::string VersionBlock() {
  std::string b(kBlockSize, '\0');
  Put16(b, 0, kBlockSize);
  Put16(b, 2, 52);  // sizeof(VS_FIXEDFILEINFO)
  const std::string key = "VS_VERSION_INFO";
  for (size_t i = 0; i < key.size(); ++i) b[6 + 2 * i] = key[i];
  Put32(b, 40, 0xFEEF04BD);
  Put32(b, 48, 7u << 16 | 6);
  Put32(b, 52, 5u << 16 | 4);
  return b;
}

// A file of |size| bytes and |sections| sections: one type, one name and
// one language in its resource table, and the version block at its end.
// Returned as the head, up to the data entry, and the block's offset, so
// that a large file can be written sparse.
struct SmallPe {
  std::string head;
  size_t block;
};

SmallPe MakeSmallPe(size_t sections, size_t size) {
  const size_t table = (SectionTableEnd(0x40, sections) + 511) & ~size_t{511};
  const size_t block = (size - kBlockSize) & ~size_t{3};
  std::string b = Skeleton(0x40, sections, table, table + 80);
  // The section goes on to the file's end.
  Put32(b, 0x40 + 24 + 240 + 40 * (sections - 1) + 16, static_cast<uint32_t>(size - table));
  const size_t names = table + 24;
  const size_t languages = table + 48;
  const size_t data = table + 72;
  Put16(b, table + 14, 1);
  Put32(b, table + 16, 16);
  Put32(b, table + 20, kSubdirectory | 24);
  Put16(b, names + 14, 1);
  Put32(b, names + 16, 1);
  Put32(b, names + 20, kSubdirectory | 48);
  Put16(b, languages + 14, 1);
  Put32(b, languages + 20, 72);
  Put32(b, data, static_cast<uint32_t>(block));
  Put32(b, data + 4, kBlockSize);
  return {b, block};
}

std::string Whole(const SmallPe& pe) {
  std::string b = pe.head;
  b.resize(pe.block, '\0');
  return b + VersionBlock();
}

// Files with fewer sections than the headers have room for are rare; the
// loader of current Windows takes as many as the count can say.
TEST(PeVersionTest, TakesAsManySectionsAsTheHeaderCanCount) {
  for (const size_t sections : {1, 96, 97, 200, 0xFFFF}) {
    const size_t table_end = SectionTableEnd(0x40, sections);
    const std::string bytes = Whole(MakeSmallPe(sections, table_end + 0x1000));
    EXPECT_EQ(VersionInMemory(bytes, kNoUserLanguage), "7.6.5.4") << sections << " sections";
  }
}

// Open, at most two reads and close are all a typical file costs.
TEST(PeVersionTest, TypicalFileTakesTwoReads) {
  for (const Fixture& fixture : kVersioned) {
    PeBytesInMemory source({});
    EXPECT_EQ(VersionInMemory(ReadBytes(FixturePath(fixture.file)), kNoUserLanguage, &source),
              fixture.version);
    EXPECT_LE(source.reads(), 2) << fixture.file;
  }
  PeBytesInMemory source({});
  // The headers' read holds this resource directory too, and the second
  // read is the version block's, a MiB further on.
  EXPECT_EQ(VersionInMemory(Whole(MakeSmallPe(4, 1 << 20)), kNoUserLanguage, &source), "7.6.5.4");
  EXPECT_EQ(source.reads(), 2);
}

TEST(PeVersionTest, BytesReadDoNotGrowWithTheFile) {
  TempFolder temp;
  const std::string small_path = FixturePath("probe-5.0.1.0.exe");
  const std::string padded_path =
      temp.Write("padded.exe", ReadBytes(small_path) + std::string(8 << 20, '\xCC'));
  const Outcome small = ReadVersion(small_path);
  const Outcome padded = ReadVersion(padded_path);
  EXPECT_EQ(small.version, "5.0.1.0");
  EXPECT_EQ(padded.version, "5.0.1.0");
  EXPECT_EQ(padded.bytes_read, small.bytes_read);

  // The version block at the end of files of 64 KiB to 512 MiB, written
  // sparse.
  std::vector<uint64_t> bytes_read;
  for (const size_t size : {size_t{64} << 10, size_t{16} << 20, size_t{512} << 20}) {
    const SmallPe pe = MakeSmallPe(4, size);
    const std::string path = temp.Write("sparse.exe", pe.head);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(pe.block));
    file << VersionBlock();
    file.close();
    ASSERT_EQ(std::filesystem::file_size(path), size);
    const Outcome outcome = ReadVersion(path);
    EXPECT_EQ(outcome.version, "7.6.5.4") << size;
    bytes_read.push_back(outcome.bytes_read);
  }
  EXPECT_EQ(bytes_read, std::vector<uint64_t>(3, bytes_read[0]));
}

// A file built to make every step read the most it may: the NT headers
// beyond the first read, 65535 sections with the resource table in the
// last, three directories of 65535 IDs whose binary searches probe 16
// entries each far from the first read (three of them in vain for the
// language, as distinct as three searches over one range can be), and a
// key filling the longest block.
std::string WorstCaseFile() {
  constexpr size_t kNt = 0x2000;
  constexpr size_t kSections = 0xFFFF;
  constexpr size_t kTable = 0x283000;  // File offset and RVA of the section.
  constexpr size_t kIds = 0xFFFF;
  constexpr size_t kDirectorySize = 16 + 8 * kIds;
  constexpr size_t kNames = kDirectorySize;
  constexpr size_t kLanguages = 2 * kDirectorySize;
  constexpr size_t kDataEntry = kLanguages + kDirectorySize + 8;  // One named entry more.
  constexpr size_t kBlock = kDataEntry + 16;
  constexpr size_t kValue = 0x10000;  // The key's NUL ends at 0xFFFE.
  constexpr size_t kDataSize = kValue + 52;
  static_assert(SectionTableEnd(kNt, kSections) <= kTable);
  std::string b = Skeleton(kNt, kSections, kTable, kTable + kBlock + kDataSize);
  // Type and name: every ID below the wanted one, which is last, so each
  // search climbs to the directory's end.
  const uint32_t wanted[] = {16, 1};
  const size_t directories[] = {0, kNames};
  const uint32_t targets[] = {kSubdirectory | kNames, kSubdirectory | kLanguages};
  for (size_t level = 0; level < 2; ++level) {
    const size_t directory = kTable + directories[level];
    Put16(b, directory + 14, kIds);
    Put32(b, directory + 16 + 8 * (kIds - 1), wanted[level]);
    Put32(b, directory + 16 + 8 * (kIds - 1) + 4, targets[level]);
  }
  // Languages: a named entry first, the one taken in the end; then IDs that
  // send the neutral search down, English up, and the user's (Bulgarian) up
  // once and then down.
  const size_t languages = kTable + kLanguages;
  Put16(b, languages + 12, 1);
  Put16(b, languages + 14, kIds);
  Put32(b, languages + 16, kSubdirectory | 0x10);
  Put32(b, languages + 20, kDataEntry);
  for (size_t i = 1; i <= kIds; ++i)
    Put32(b, languages + 16 + 8 * i, i > 0x8000 && i <= 0xC000 ? 0x405 : 1);
  Put32(b, kTable + kDataEntry, kTable + kBlock);
  Put32(b, kTable + kDataEntry + 4, kDataSize);
  const size_t block = kTable + kBlock;
  Put16(b, block, 0xFFFF);
  for (size_t i = 6; i < 0xFFFC; i += 2) b[block + i] = 'A';
  Put32(b, block + kValue + 8, 7u << 16 | 6);
  Put32(b, block + kValue + 12, 5u << 16 | 4);
  return b;
}

// Reaching the bound shows it is both safe and not loose.
TEST(PeVersionTest, WorstCaseFileReadsExactlyTheBound) {
  PeBytesInMemory source({});
  EXPECT_EQ(VersionInMemory(WorstCaseFile(), 0x402, &source), "7.6.5.4");
  EXPECT_EQ(source.bytes_read(), kPeVersionMaxBytesRead);
}

#ifdef _WIN32
std::string SystemVersion(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> info(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return "";
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO))
    return "";
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  return Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
}

// Wherever version.dll gives a version, it must be the reader's.
TEST(PeVersionTest, AgreesWithVersionDll) {
  for (const Fixture& fixture : kVersioned) {
    const std::string path = FixturePath(fixture.file);
    EXPECT_EQ(SystemVersion(path), fixture.version) << fixture.file;
    EXPECT_EQ(ReadVersion(path).version, fixture.version) << fixture.file;
  }
  TempFolder temp;
  // A fresh name for each file: the system may keep a loaded image cached.
  auto expect_agreement = [&](const std::string& name, const std::string& bytes) {
    const std::string path = temp.Write(name, bytes);
    const std::string system = SystemVersion(path);
    if (system.empty()) return;
    EXPECT_EQ(ReadVersion(path).version, system) << name;
  };
  for (const Fixture& fixture : kTargets) {
    const std::string whole = ReadBytes(FixturePath(fixture.file));
    const Layout at = Locate(whole);
    for (const Corruption& corruption : kCorruptions) {
      std::string bytes = whole;
      corruption.apply(bytes, at);
      expect_agreement(std::string(fixture.file) + ", " + corruption.what + ".exe", bytes);
    }
  }
  for (const LanguageCase& c : kLanguageCases) {
    if (c.user_language == kNoUserLanguage)
      expect_agreement(std::string(c.what) + ".dll", PeWithLanguages(c));
  }
}
#endif

}  // namespace

bool WholeInMemory(const std::string& bytes) {
  PeBytesInMemory source({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
  return PeFileIsWhole(source, bytes.size());
}

// A file read while it is written holds its headers long before the data
// they promise: every cut after the COFF header shows, and nothing that is
// not a PE file is ever taken for a torn one.
TEST(PeVersionTest, FileCutShortIsNotWhole) {
  for (const Fixture& fixture : kVersioned) {
    const std::string whole = ReadBytes(FixturePath(fixture.file));
    EXPECT_TRUE(WholeInMemory(whole)) << fixture.file;
    EXPECT_TRUE(WholeInMemory(whole + "overlay")) << fixture.file;
    const size_t coff_end = Locate(whole).optional;
    for (size_t length = 0; length < whole.size(); ++length) {
      EXPECT_EQ(WholeInMemory(whole.substr(0, length)), length < coff_end)
          << fixture.file << " cut at " << length;
    }
  }
  TempFolder temp;
  const std::string whole = ReadBytes(FixturePath("probe-10.2.0.315.exe"));
  std::string no_sections = whole;
  Put16(no_sections, Locate(whole).nt + 6, 0);
  EXPECT_TRUE(WholeInMemory(no_sections.substr(0, 1024)));
  EXPECT_TRUE(PeFileIsWhole(temp.Write("whole.dll", whole)));
  EXPECT_FALSE(PeFileIsWhole(temp.Write("torn.dll", whole.substr(0, 20000))));
  EXPECT_TRUE(PeFileIsWhole(temp.Write("notes.txt", "MZ, then words\n")));
  EXPECT_TRUE(PeFileIsWhole(temp.path() + "missing.dll"));
}

// Tables outside the sections: the certificate table (its entry holds a file
// offset) and the symbol table unstripped MinGW-w64 files keep, whose string
// table counts its own size.
TEST(PeVersionTest, TablesPastTheSectionsMustBeHeldToo) {
  const std::string whole = ReadBytes(FixturePath("probe-10.2.0.315.exe"));
  const Layout at = Locate(whole);
  const size_t certificate_field = at.directory_count + 4 + 4 * 8;
  struct Case {
    const char* what;
    size_t appended;
    std::function<void(std::string&)> declare;
  };
  const auto size = static_cast<uint32_t>(whole.size());
  const Case cases[] = {
      {"certificate table", 24,
       [&](std::string& b) {
         Put32(b, certificate_field, size);
         Put32(b, certificate_field + 4, 24);
       }},
      {"symbols and strings", 2 * 18 + 10,
       [&](std::string& b) {
         Put32(b, at.nt + 4 + 8, size);
         Put32(b, at.nt + 4 + 12, 2);
         b.resize(whole.size() + 2 * 18, '\0');
         b += std::string("\x0A\0\0\0name\0\0", 10);
       }},
  };
  for (const Case& c : cases) {
    std::string bytes = whole;
    c.declare(bytes);
    bytes.resize(whole.size() + c.appended, '\0');
    EXPECT_TRUE(WholeInMemory(bytes)) << c.what;
    for (size_t cut = 1; cut <= c.appended; ++cut)
      EXPECT_FALSE(WholeInMemory(bytes.substr(0, bytes.size() - cut))) << c.what << " less " << cut;
  }
}
