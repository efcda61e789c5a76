#include "os/pe_version.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t kDosHeaderSize = 64;
constexpr uint64_t kNtOffsetField = 0x3C;  // e_lfanew
// "PE\0\0" and the COFF file header.
constexpr uint64_t kNtPrefixSize = 24;
constexpr uint64_t kSectionCountField = 6;
constexpr uint64_t kOptionalSizeField = 20;

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint64_t kMagicSize = 2;
// Where NumberOfRvaAndSizes sits; the data directory follows it.
constexpr uint64_t kPe32DirectoryCountField = 92;
constexpr uint64_t kPe32PlusDirectoryCountField = 108;
constexpr uint64_t kResourceDirectoryIndex = 2;
constexpr uint64_t kDataDirectorySize = 8;
// NumberOfRvaAndSizes and the data directory up to the resource table.
constexpr uint64_t kDirectoryPartSize = 4 + (kResourceDirectoryIndex + 1) * kDataDirectorySize;

// The Windows loader refuses images with more sections.
constexpr uint32_t kMaxSections = 96;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kSectionRvaField = 12;        // VirtualAddress
constexpr uint64_t kSectionRawSizeField = 16;    // SizeOfRawData
constexpr uint64_t kSectionRawOffsetField = 20;  // PointerToRawData

constexpr uint64_t kDirectoryCountsField = 12;
constexpr uint64_t kDirectoryCountsSize = 4;
constexpr uint64_t kDirectoryHeaderSize = 16;
constexpr uint64_t kEntrySize = 8;
constexpr uint32_t kSubdirectoryFlag = 0x80000000;
// ID entries are counted in a WORD, and a binary search over at most 65535
// of them ends after 16 probes.
constexpr uint64_t kMaxProbes = 16;
constexpr uint64_t kLevels = 3;
constexpr uint32_t kVersionType = 16;  // RT_VERSION
constexpr uint32_t kVersionName = 1;   // VS_VERSION_INFO
constexpr uint32_t kNeutralLanguage = 0;
// IMAGE_RESOURCE_DATA_ENTRY's OffsetToData (an RVA) and Size.
constexpr uint64_t kDataEntryPartSize = 8;

// wLength, then wValueLength and wType, which are skipped.
constexpr uint64_t kBlockLengthSize = 2;
constexpr uint64_t kBlockHeaderSize = 6;
constexpr uint64_t kMaxBlockLength = 0xFFFF;
// Large enough for "VS_VERSION_INFO" in one read.
constexpr uint64_t kKeyChunkSize = 64;
// VS_FIXEDFILEINFO up to and including dwFileVersionLS.
constexpr uint64_t kFixedInfoNeeded = 16;
constexpr uint64_t kFileVersionField = 8;
constexpr uint64_t kFileVersionSize = 8;

constexpr uint64_t kMaxBytesRead =
    kDosHeaderSize + kNtPrefixSize + kMagicSize + kDirectoryPartSize +
    kMaxSections * kSectionHeaderSize +
    // Per level the entry counts and the probes of one binary search...
    kLevels * (kDirectoryCountsSize + kMaxProbes * kEntrySize) +
    // ...and at the language level the first entry when none is neutral.
    kEntrySize + kDataEntryPartSize +
    // wLength, and the key read in whole WCHARs up to wLength at most...
    kBlockLengthSize + ((kMaxBlockLength - kBlockHeaderSize) & ~uint64_t{1}) +
    // ...and the version inside VS_FIXEDFILEINFO.
    kFileVersionSize;

uint16_t Le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const unsigned char* p) {
  return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}

// Unbuffered, so the bytes counted are the bytes taken from the disk. Reads
// reaching past the end of the file are refused, not attempted.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
    if (!file_) return;
    if (std::setvbuf(file_, nullptr, _IONBF, 0) != 0) return;
    if (std::fseek(file_, 0, SEEK_END) != 0) return;
    // A file too large for ftell keeps size 0 and so refuses every read.
    const long end = std::ftell(file_);
    if (end > 0) size_ = static_cast<uint64_t>(end);
  }
  ~FileReader() {
    if (file_) std::fclose(file_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool Read(uint64_t offset, unsigned char* out, uint64_t size) {
    if (offset > size_ || size > size_ - offset) return false;
    // size_ came from ftell, so the offset fits a long.
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    const size_t got = std::fread(out, 1, static_cast<size_t>(size), file_);
    bytes_read_ += got;
    return got == size;
  }

  uint64_t bytes_read() const { return bytes_read_; }

 private:
  std::FILE* file_;
  uint64_t size_ = 0;
  uint64_t bytes_read_ = 0;
};

// The file seen through its section table: reads by RVA, taking only bytes
// the file holds for a section (its SizeOfRawData), never the zero fill a
// loader would add.
class Image {
 public:
  explicit Image(FileReader& file) : file_(file) {}

  bool LoadSections(uint64_t offset, uint32_t count) {
    if (count > kMaxSections) return false;
    unsigned char table[kMaxSections * kSectionHeaderSize];
    if (!file_.Read(offset, table, count * kSectionHeaderSize)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      const unsigned char* header = table + i * kSectionHeaderSize;
      sections_[i] = {Le32(header + kSectionRvaField), Le32(header + kSectionRawSizeField),
                      Le32(header + kSectionRawOffsetField)};
    }
    count_ = count;
    return true;
  }

  // Only bytes backed by the file count: the first section holding |rva|
  // must hold the whole range within its raw data.
  bool Read(uint64_t rva, unsigned char* out, uint64_t size) {
    for (uint32_t i = 0; i < count_; ++i) {
      const Section& section = sections_[i];
      if (rva < section.virtual_address || rva - section.virtual_address >= section.raw_size)
        continue;
      const uint64_t into = rva - section.virtual_address;
      if (size > section.raw_size - into) return false;
      return file_.Read(section.raw_offset + into, out, size);
    }
    return false;
  }

 private:
  struct Section {
    uint64_t virtual_address;
    uint64_t raw_size;
    uint64_t raw_offset;
  };

  FileReader& file_;
  Section sections_[kMaxSections] = {};
  uint32_t count_ = 0;
};

// Follows the DOS and NT headers to the resource table and loads the
// section table; returns the resource table's RVA.
bool OpenResourceTable(FileReader& file, Image& image, uint64_t* resource_rva) {
  unsigned char dos[kDosHeaderSize];
  if (!file.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint64_t nt = Le32(dos + kNtOffsetField);
  unsigned char prefix[kNtPrefixSize];
  if (!file.Read(nt, prefix, sizeof prefix) || std::memcmp(prefix, "PE\0\0", 4) != 0) return false;
  const uint64_t optional = nt + kNtPrefixSize;
  const uint64_t optional_size = Le16(prefix + kOptionalSizeField);

  unsigned char magic[kMagicSize];
  if (!file.Read(optional, magic, sizeof magic)) return false;
  uint64_t count_field = 0;
  if (Le16(magic) == kPe32Magic) count_field = kPe32DirectoryCountField;
  if (Le16(magic) == kPe32PlusMagic) count_field = kPe32PlusDirectoryCountField;
  if (count_field == 0) return false;
  unsigned char part[kDirectoryPartSize];
  if (!file.Read(optional + count_field, part, sizeof part)) return false;
  if (Le32(part) <= kResourceDirectoryIndex) return false;
  // An absent directory is all zeros.
  *resource_rva = Le32(part + 4 + kResourceDirectoryIndex * kDataDirectorySize);
  if (*resource_rva == 0) return false;

  return image.LoadSections(optional + optional_size, Le16(prefix + kSectionCountField));
}

struct Entry {
  uint32_t name;
  uint32_t target;
};

struct Counts {
  uint64_t named;
  uint64_t ids;
};

bool ReadCounts(Image& image, uint64_t directory, Counts* counts) {
  unsigned char raw[kDirectoryCountsSize];
  if (!image.Read(directory + kDirectoryCountsField, raw, sizeof raw)) return false;
  *counts = {Le16(raw), Le16(raw + 2)};
  return true;
}

bool ReadEntry(Image& image, uint64_t directory, uint64_t index, Entry* entry) {
  unsigned char raw[kEntrySize];
  if (!image.Read(directory + kDirectoryHeaderSize + index * kEntrySize, raw, sizeof raw))
    return false;
  *entry = {Le32(raw), Le32(raw + 4)};
  return true;
}

// The ID entries follow the named ones in ascending order, so probing them
// costs at most kMaxProbes reads whatever the counts claim.
bool FindId(Image& image, uint64_t directory, const Counts& counts, uint32_t id, Entry* entry) {
  uint64_t low = counts.named;
  uint64_t high = counts.named + counts.ids;
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    if (!ReadEntry(image, directory, middle, entry)) return false;
    if (entry->name == id) return true;
    if (entry->name < id) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}

// Entry targets are offsets from the resource table's start; the high bit
// marks a subdirectory.
bool FindSubdirectory(Image& image, uint64_t root, uint64_t directory, uint32_t id,
                      uint64_t* subdirectory) {
  Counts counts;
  Entry entry;
  if (!ReadCounts(image, directory, &counts) || !FindId(image, directory, counts, id, &entry))
    return false;
  if (!(entry.target & kSubdirectoryFlag)) return false;
  *subdirectory = root + (entry.target & ~kSubdirectoryFlag);
  return true;
}

// The neutral language if present, else the first entry.
bool FindLanguage(Image& image, uint64_t directory, Entry* entry) {
  Counts counts;
  if (!ReadCounts(image, directory, &counts)) return false;
  if (FindId(image, directory, counts, kNeutralLanguage, entry)) return true;
  return counts.named + counts.ids > 0 && ReadEntry(image, directory, 0, entry);
}

// RVA and size of the resource data RT_VERSION / VS_VERSION_INFO.
bool FindVersionData(Image& image, uint64_t root, uint64_t* data, uint64_t* data_size) {
  uint64_t names;
  uint64_t languages;
  Entry language;
  if (!FindSubdirectory(image, root, root, kVersionType, &names)) return false;
  if (!FindSubdirectory(image, root, names, kVersionName, &languages)) return false;
  if (!FindLanguage(image, languages, &language)) return false;
  if (language.target & kSubdirectoryFlag) return false;
  unsigned char raw[kDataEntryPartSize];
  if (!image.Read(root + language.target, raw, sizeof raw)) return false;
  *data = Le32(raw);
  *data_size = Le32(raw + 4);
  return true;
}

// Offset, from the block's start, just past the key's terminating NUL. The
// search stays within the block, whose length is a WORD.
bool FindKeyEnd(Image& image, uint64_t block, uint64_t block_length, uint64_t* key_end) {
  unsigned char chunk[kKeyChunkSize];
  for (uint64_t at = kBlockHeaderSize; at + 2 <= block_length;) {
    const uint64_t size = std::min(kKeyChunkSize, (block_length - at) & ~uint64_t{1});
    if (!image.Read(block + at, chunk, size)) return false;
    for (uint64_t i = 0; i < size; i += 2) {
      if (chunk[i] != 0 || chunk[i + 1] != 0) continue;
      *key_end = at + i + 2;
      return true;
    }
    at += size;
  }
  return false;
}

// Like VerQueryValue's root value: past the key, padded to 32 bits from the
// block's start. The signature and wValueLength are not checked there
// either, so neither is here.
bool ReadFixedFileVersion(Image& image, uint64_t data, uint64_t data_size, uint32_t* ms,
                          uint32_t* ls) {
  unsigned char length[kBlockLengthSize];
  if (!image.Read(data, length, sizeof length)) return false;
  uint64_t key_end;
  if (!FindKeyEnd(image, data, Le16(length), &key_end)) return false;
  const uint64_t value = (key_end + 3) & ~uint64_t{3};
  if (value + kFixedInfoNeeded > data_size) return false;
  unsigned char version[kFileVersionSize];
  if (!image.Read(data + value + kFileVersionField, version, sizeof version)) return false;
  *ms = Le32(version);
  *ls = Le32(version + 4);
  return true;
}

bool ReadVersion(FileReader& file, uint32_t* ms, uint32_t* ls) {
  Image image(file);
  uint64_t root;
  uint64_t data;
  uint64_t data_size;
  return OpenResourceTable(file, image, &root) && FindVersionData(image, root, &data, &data_size) &&
         ReadFixedFileVersion(image, data, data_size, ms, ls);
}

}  // namespace

extern const uint64_t kPeVersionMaxBytesRead = kMaxBytesRead;

bool ReadPeFixedFileVersion(const std::string& path, uint32_t* version_ms, uint32_t* version_ls,
                            uint64_t* bytes_read) {
  FileReader file(path);
  const bool found = ReadVersion(file, version_ms, version_ls);
  if (bytes_read) *bytes_read = file.bytes_read();
  return found;
}
