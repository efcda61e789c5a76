#include "os/pe_version.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "os/answers.h"

namespace {

constexpr uint64_t kDosHeaderSize = 64;
constexpr uint64_t kNtOffsetField = 0x3C;  // e_lfanew
// "PE\0\0" and the COFF file header.
constexpr uint64_t kNtPrefixSize = 24;
constexpr uint64_t kSectionCountField = 6;
constexpr uint64_t kSymbolTableField = 12;  // PointerToSymbolTable, NumberOfSymbols
constexpr uint64_t kSymbolSize = 18;
constexpr uint64_t kStringTableSizeSize = 4;
constexpr uint64_t kOptionalSizeField = 20;

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint64_t kMagicSize = 2;
// Where NumberOfRvaAndSizes sits; the data directory follows it.
constexpr uint64_t kPe32DirectoryCountField = 92;
constexpr uint64_t kPe32PlusDirectoryCountField = 108;
constexpr uint64_t kResourceDirectoryIndex = 2;
constexpr uint64_t kCertificateDirectoryIndex = 4;
constexpr uint64_t kDataDirectorySize = 8;
// NumberOfRvaAndSizes and the data directory up to the resource table.
constexpr uint64_t kDirectoryPartSize = 4 + (kResourceDirectoryIndex + 1) * kDataDirectorySize;

// NumberOfSections is a WORD, and the loader of Windows since Vista takes
// every count it can hold (96 was the limit of earlier ones).
constexpr uint64_t kMaxSections = 0xFFFF;
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint64_t kSectionRvaField = 12;        // VirtualAddress
constexpr uint64_t kSectionRawSizeField = 16;    // SizeOfRawData
constexpr uint64_t kSectionRawOffsetField = 20;  // PointerToRawData
// The loader takes a section's raw data from PointerToRawData rounded down
// to this, whatever the file says.
constexpr uint64_t kRawDataAlignment = 512;

constexpr uint64_t kDirectoryCountsField = 12;
constexpr uint64_t kDirectoryCountsSize = 4;
constexpr uint64_t kDirectoryHeaderSize = 16;
constexpr uint64_t kEntrySize = 8;
constexpr uint32_t kSubdirectoryFlag = 0x80000000;
// ID entries are counted in a WORD, and a binary search over at most 65535
// of them ends after 16 probes.
constexpr uint64_t kMaxProbes = 16;
constexpr uint16_t kVersionType = 16;  // RT_VERSION
constexpr uint16_t kVersionName = 1;   // VS_VERSION_INFO
constexpr uint16_t kNeutralLanguage = 0;
constexpr uint16_t kEnglishLanguage = 0x409;
// The neutral language, the user's and English, each a binary search. Over
// one range the three share their first probe, and the third also the
// second of one of the others.
constexpr uint64_t kLanguageSearches = 3;
constexpr uint64_t kLanguageProbes = kLanguageSearches * kMaxProbes - 3;
// IMAGE_RESOURCE_DATA_ENTRY's OffsetToData (an RVA) and Size.
constexpr uint64_t kDataEntryPartSize = 8;

// wLength, then wValueLength and wType, which are skipped.
constexpr uint64_t kBlockLengthSize = 2;
constexpr uint64_t kBlockHeaderSize = 6;
constexpr uint64_t kMaxBlockLength = 0xFFFF;
// VS_FIXEDFILEINFO up to and including dwFileVersionLS.
constexpr uint64_t kFixedInfoNeeded = 16;
constexpr uint64_t kFileVersionField = 8;
constexpr uint64_t kFileVersionSize = 8;

// What the first read of each stage takes, so that one read serves the whole
// stage of a typical file: the DOS and NT headers with a section table of a
// few dozen sections; a resource directory with its data entries and, in
// nine of ten versioned files Wine and MinGW-w64 install, the version block
// too (the two together 64 KiB, one request even over a network share); and
// the version block up to past dwFileVersionLS behind "VS_VERSION_INFO".
constexpr uint64_t kHeaderWindow = 4096;
constexpr uint64_t kResourceWindow = 61440;
constexpr uint64_t kBlockWindow = 64;

// Each stage: its first read, and every other request read alone at worst.
constexpr uint64_t kMaxBytesRead =
    // The DOS header comes with the first read.
    kHeaderWindow + kNtPrefixSize + kMagicSize + kDirectoryPartSize +
    kMaxSections * kSectionHeaderSize +
    // The root's entry counts come with the first read; then the counts of
    // two directories, the probes of two binary searches for the type and
    // the name and of up to three for the language, the first entry, and
    // the data entry.
    kResourceWindow + 2 * kDirectoryCountsSize + (2 * kMaxProbes + kLanguageProbes) * kEntrySize +
    kEntrySize + kDataEntryPartSize +
    // wLength comes with the first read; the rest of the key, read in whole
    // WCHARs, ends with the block; then the version.
    kBlockWindow + (kMaxBlockLength & ~uint64_t{1}) - kBlockWindow + kFileVersionSize;

constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

uint16_t Le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const unsigned char* p) {
  return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}

// Serves the reader's requests from the spans of the file read so far. The
// first request of a stage that finds nothing held reads the stage's window
// ahead; every other one reads no more than it asks for.
class Reads {
 public:
  explicit Reads(PeBytes& bytes) : bytes_(bytes) {}

  void BeginStage(uint64_t window) { window_ = window; }

  // [offset, offset + size) of the file, or nullptr where it ends sooner.
  // No read goes past |limit| bytes from |offset|.
  const unsigned char* Get(uint64_t offset, uint64_t size, uint64_t limit = kUnlimited) {
    if (const unsigned char* held = Held(offset, size)) return held;
    const uint64_t want = std::max(size, std::min(window_, limit));
    window_ = 0;
    Span& span = spans_.emplace_back(Span{offset, std::vector<unsigned char>(want)});
    span.bytes.resize(bytes_.ReadAt(offset, span.bytes.data(), want));
    return Held(offset, size);
  }

  // How many bytes from |offset| on are held in one span.
  uint64_t HeldFrom(uint64_t offset) const {
    uint64_t most = 0;
    for (const Span& span : spans_) {
      if (offset < span.offset || offset - span.offset >= span.bytes.size()) continue;
      most = std::max(most, span.bytes.size() - (offset - span.offset));
    }
    return most;
  }

 private:
  struct Span {
    uint64_t offset;
    std::vector<unsigned char> bytes;
  };

  const unsigned char* Held(uint64_t offset, uint64_t size) const {
    for (const Span& span : spans_) {
      if (offset < span.offset || offset - span.offset > span.bytes.size()) continue;
      if (size <= span.bytes.size() - (offset - span.offset))
        return span.bytes.data() + (offset - span.offset);
    }
    return nullptr;
  }

  PeBytes& bytes_;
  std::vector<Span> spans_;
  uint64_t window_ = 0;
};

// The file seen through its section table: reads by RVA, taking only bytes
// the file holds for a section (its SizeOfRawData), never the zero fill a
// loader would add.
class Image {
 public:
  explicit Image(Reads& reads) : reads_(reads) {}

  bool LoadSections(uint64_t offset, uint64_t count) {
    if (count == 0) return false;
    table_ = reads_.Get(offset, count * kSectionHeaderSize);
    count_ = count;
    return table_ != nullptr;
  }

  // File offset of |rva| and how many bytes the first section holding it
  // has from there on.
  bool Locate(uint64_t rva, uint64_t* offset, uint64_t* available) const {
    for (uint64_t i = 0; i < count_; ++i) {
      const unsigned char* header = table_ + i * kSectionHeaderSize;
      const uint64_t start = Le32(header + kSectionRvaField);
      const uint64_t raw_size = Le32(header + kSectionRawSizeField);
      if (rva < start || rva - start >= raw_size) continue;
      const uint64_t raw_offset = Le32(header + kSectionRawOffsetField) & ~(kRawDataAlignment - 1);
      *offset = raw_offset + (rva - start);
      *available = raw_size - (rva - start);
      return true;
    }
    return false;
  }

  // The whole range must lie within the raw data of one section.
  const unsigned char* Read(uint64_t rva, uint64_t size) {
    uint64_t offset;
    uint64_t available;
    if (!Locate(rva, &offset, &available) || size > available) return nullptr;
    return reads_.Get(offset, size, available);
  }

 private:
  Reads& reads_;
  const unsigned char* table_ = nullptr;
  uint64_t count_ = 0;
};

// Where the NT headers put the optional header and the section table.
struct NtHeaders {
  uint64_t optional;
  uint64_t optional_size;
  uint64_t section_count;
  // Offset of NumberOfRvaAndSizes in the optional header; 0 for a magic
  // that is neither PE32 nor PE32+.
  uint64_t count_field;
  // The COFF symbol table MinGW-w64 leaves in unstripped files: where it
  // starts (0 for none) and how many symbols it holds.
  uint64_t symbol_table;
  uint64_t symbol_count;

  uint64_t SectionTable() const { return optional + optional_size; }
};

// Follows the DOS header to the NT headers of a PE file.
bool ReadNtHeaders(Reads& reads, NtHeaders* headers) {
  const unsigned char* dos = reads.Get(0, kDosHeaderSize);
  if (!dos || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint64_t nt = Le32(dos + kNtOffsetField);
  const unsigned char* prefix = reads.Get(nt, kNtPrefixSize);
  if (!prefix || std::memcmp(prefix, "PE\0\0", 4) != 0) return false;
  headers->optional = nt + kNtPrefixSize;
  headers->optional_size = Le16(prefix + kOptionalSizeField);
  headers->section_count = Le16(prefix + kSectionCountField);
  headers->symbol_table = Le32(prefix + kSymbolTableField);
  headers->symbol_count = Le32(prefix + kSymbolTableField + 4);
  headers->count_field = 0;
  const unsigned char* magic = reads.Get(headers->optional, kMagicSize);
  if (magic && Le16(magic) == kPe32Magic) headers->count_field = kPe32DirectoryCountField;
  if (magic && Le16(magic) == kPe32PlusMagic) headers->count_field = kPe32PlusDirectoryCountField;
  return true;
}

// Follows the DOS and NT headers to the resource table and loads the
// section table; returns the resource table's RVA.
bool OpenResourceTable(Reads& reads, Image& image, uint64_t* resource_rva) {
  NtHeaders headers;
  if (!ReadNtHeaders(reads, &headers) || headers.count_field == 0) return false;
  const unsigned char* part = reads.Get(headers.optional + headers.count_field, kDirectoryPartSize);
  if (!part || Le32(part) <= kResourceDirectoryIndex) return false;
  // An absent directory is all zeros.
  *resource_rva = Le32(part + 4 + kResourceDirectoryIndex * kDataDirectorySize);
  if (*resource_rva == 0) return false;

  return image.LoadSections(headers.SectionTable(), headers.section_count);
}

// The certificate table's entry holds a file offset, not an RVA: it is not
// loaded. A missing entry ends at 0.
uint64_t CertificateTableEnd(Reads& reads, const NtHeaders& headers) {
  if (headers.count_field == 0) return 0;
  const uint64_t count_at = headers.optional + headers.count_field;
  const unsigned char* count = reads.Get(count_at, 4);
  if (!count || Le32(count) <= kCertificateDirectoryIndex) return 0;
  const unsigned char* entry =
      reads.Get(count_at + 4 + kCertificateDirectoryIndex * kDataDirectorySize, kDataDirectorySize);
  if (!entry || Le32(entry + 4) == 0) return 0;
  return uint64_t{Le32(entry)} + Le32(entry + 4);
}

// The string table follows the symbols; its first four bytes count
// themselves with the strings.
uint64_t SymbolTableEnd(Reads& reads, const NtHeaders& headers) {
  if (headers.symbol_table == 0) return 0;
  const uint64_t strings = headers.symbol_table + headers.symbol_count * kSymbolSize;
  const unsigned char* count = reads.Get(strings, kStringTableSizeSize);
  if (!count) return kUnlimited;
  return strings + std::max<uint64_t>(Le32(count), kStringTableSizeSize);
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
  const unsigned char* raw = image.Read(directory + kDirectoryCountsField, kDirectoryCountsSize);
  if (!raw) return false;
  *counts = {Le16(raw), Le16(raw + 2)};
  return true;
}

bool ReadEntry(Image& image, uint64_t directory, uint64_t index, Entry* entry) {
  const unsigned char* raw =
      image.Read(directory + kDirectoryHeaderSize + index * kEntrySize, kEntrySize);
  if (!raw) return false;
  *entry = {Le32(raw), Le32(raw + 4)};
  return true;
}

// The ID entries follow the named ones in ascending order, so probing them
// costs at most kMaxProbes reads whatever the counts claim. An ID is the
// entry's low WORD (IMAGE_RESOURCE_DIRECTORY_ENTRY's Id); the bits above it
// are not looked at.
bool FindId(Image& image, uint64_t directory, const Counts& counts, uint16_t id, Entry* entry) {
  uint64_t low = counts.named;
  uint64_t high = counts.named + counts.ids;
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    if (!ReadEntry(image, directory, middle, entry)) return false;
    const uint16_t entry_id = static_cast<uint16_t>(entry->name);
    if (entry_id == id) return true;
    if (entry_id < id) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}

// Entry targets are offsets from the resource table's start; the high bit
// marks a subdirectory.
bool FindSubdirectory(Image& image, uint64_t root, uint64_t directory, uint16_t id,
                      uint64_t* subdirectory) {
  Counts counts;
  Entry entry;
  if (!ReadCounts(image, directory, &counts) || !FindId(image, directory, counts, id, &entry))
    return false;
  if (!(entry.target & kSubdirectoryFlag)) return false;
  *subdirectory = root + (entry.target & ~kSubdirectoryFlag);
  return true;
}

// The order in which Windows looks for a resource asked for in no
// particular language: the neutral one, the user's, English, else the
// first entry. A search that failed is not repeated.
bool FindLanguage(Image& image, uint64_t directory, uint16_t user_language, Entry* entry) {
  Counts counts;
  if (!ReadCounts(image, directory, &counts)) return false;
  const uint16_t wanted[kLanguageSearches] = {kNeutralLanguage, user_language, kEnglishLanguage};
  for (uint64_t i = 0; i < kLanguageSearches; ++i) {
    if (std::find(wanted, wanted + i, wanted[i]) != wanted + i) continue;
    if (FindId(image, directory, counts, wanted[i], entry)) return true;
  }
  return counts.named + counts.ids > 0 && ReadEntry(image, directory, 0, entry);
}

// RVA and size of the resource data RT_VERSION / VS_VERSION_INFO.
bool FindVersionData(Image& image, uint64_t root, uint16_t user_language, uint64_t* data,
                     uint64_t* data_size) {
  uint64_t names;
  uint64_t languages;
  Entry language;
  if (!FindSubdirectory(image, root, root, kVersionType, &names)) return false;
  if (!FindSubdirectory(image, root, names, kVersionName, &languages)) return false;
  if (!FindLanguage(image, languages, user_language, &language)) return false;
  if (language.target & kSubdirectoryFlag) return false;
  const unsigned char* raw = image.Read(root + language.target, kDataEntryPartSize);
  if (!raw) return false;
  *data = Le32(raw);
  *data_size = Le32(raw + 4);
  return true;
}

// Offset, from the block's start, just past the key's terminating NUL. The
// search stays within the block, whose length is a WORD, and goes first
// through what is held already, so that it needs no byte past the key.
bool FindKeyEnd(Reads& reads, uint64_t block, uint64_t limit, uint64_t* key_end) {
  uint64_t at = kBlockHeaderSize;
  const uint64_t held = std::min(limit, reads.HeldFrom(block)) & ~uint64_t{1};
  for (const uint64_t end : {held, limit}) {
    if (at >= end) continue;
    const unsigned char* key = reads.Get(block + at, end - at, limit - at);
    if (!key) return false;
    for (uint64_t i = 0; i < end - at; i += 2) {
      if (key[i] != 0 || key[i + 1] != 0) continue;
      *key_end = at + i + 2;
      return true;
    }
    at = end;
  }
  return false;
}

// Like VerQueryValue's root value: past the key, padded to 32 bits from the
// block's start. The signature and wValueLength are not checked there
// either, so neither is here.
bool ReadFixedFileVersion(Reads& reads, const Image& image, uint64_t data, uint64_t data_size,
                          uint32_t* ms, uint32_t* ls) {
  uint64_t block;
  uint64_t available;
  if (!image.Locate(data, &block, &available) || available < kBlockLengthSize) return false;
  const unsigned char* length = reads.Get(block, kBlockLengthSize, available);
  if (!length) return false;
  uint64_t key_end;
  const uint64_t limit = std::min<uint64_t>(Le16(length), available) & ~uint64_t{1};
  if (!FindKeyEnd(reads, block, limit, &key_end)) return false;
  const uint64_t value = (key_end + 3) & ~uint64_t{3};
  if (value + kFixedInfoNeeded > std::min(data_size, available)) return false;
  const uint64_t field = value + kFileVersionField;
  const unsigned char* version = reads.Get(block + field, kFileVersionSize, available - field);
  if (!version) return false;
  *ms = Le32(version);
  *ls = Le32(version + 4);
  return true;
}

// The file's own handle, read by offset only: each request is one system
// call, and nothing moves a file position.
class FileBytes : public PeBytes {
 public:
  explicit FileBytes(const std::string& path);
  ~FileBytes() override;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  uint64_t ReadAt(uint64_t offset, unsigned char* out, uint64_t size) override;
  uint64_t bytes_read() const { return bytes_read_; }
  // The open file's size now.
  bool Size(uint64_t* size) const;
#ifndef _WIN32
  // A file already open, left open.
  explicit FileBytes(int borrowed) : file_(borrowed), owned_(false) {}
#endif

 private:
#ifdef _WIN32
  HANDLE file_;
#else
  int file_;
  bool owned_ = true;
#endif
  uint64_t bytes_read_ = 0;
};

#ifdef _WIN32
FileBytes::FileBytes(const std::string& path)
    : file_(CreateFileA(path.c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
  CountAnswer();
}

FileBytes::~FileBytes() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  CloseHandle(file_);
  CountAnswer();
}

uint64_t FileBytes::ReadAt(uint64_t offset, unsigned char* out, uint64_t size) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (file_ == INVALID_HANDLE_VALUE) return 0;
  const bool read = ReadFile(file_, out, static_cast<DWORD>(size), &got, &at);
  CountAnswer();
  if (!read) return 0;
  bytes_read_ += got;
  return got;
}

bool FileBytes::Size(uint64_t* size) const {
  LARGE_INTEGER got;
  if (file_ == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileSizeEx(file_, &got);
  CountAnswer();
  if (!known) return false;
  *size = static_cast<uint64_t>(got.QuadPart);
  return true;
}
#else
FileBytes::FileBytes(const std::string& path) : file_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  CountAnswer();
}

FileBytes::~FileBytes() {
  if (!owned_ || file_ < 0) return;
  close(file_);
  CountAnswer();
}

uint64_t FileBytes::ReadAt(uint64_t offset, unsigned char* out, uint64_t size) {
  if (file_ < 0 || offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  // A short count is the file's end: regular files give all they have.
  const ssize_t got = pread(file_, out, size, static_cast<off_t>(offset));
  CountAnswer();
  if (got <= 0) return 0;
  bytes_read_ += static_cast<uint64_t>(got);
  return static_cast<uint64_t>(got);
}

bool FileBytes::Size(uint64_t* size) const {
  struct stat st;
  if (file_ < 0) return false;
  const bool known = fstat(file_, &st) == 0;
  CountAnswer();
  if (!known) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}
#endif

}  // namespace

extern const uint64_t kPeVersionMaxBytesRead = kMaxBytesRead;

uint64_t PeBytesInMemory::ReadAt(uint64_t offset, unsigned char* out, uint64_t size) {
  ++reads_;
  if (offset >= bytes_.size()) return 0;
  const uint64_t got = std::min<uint64_t>(size, bytes_.size() - offset);
  std::memcpy(out, bytes_.data() + offset, got);
  bytes_read_ += got;
  return got;
}

bool ReadPeFixedFileVersion(PeBytes& bytes, uint16_t user_language, uint32_t* version_ms,
                            uint32_t* version_ls) {
  Reads reads(bytes);
  Image image(reads);
  uint64_t root;
  uint64_t data;
  uint64_t data_size;
  reads.BeginStage(kHeaderWindow);
  if (!OpenResourceTable(reads, image, &root)) return false;
  reads.BeginStage(kResourceWindow);
  if (!FindVersionData(image, root, user_language, &data, &data_size)) return false;
  reads.BeginStage(kBlockWindow);
  return ReadFixedFileVersion(reads, image, data, data_size, version_ms, version_ls);
}

bool PeFileIsWhole(PeBytes& bytes, uint64_t size) {
  Reads reads(bytes);
  reads.BeginStage(kHeaderWindow);
  NtHeaders headers;
  if (!ReadNtHeaders(reads, &headers)) return true;
  const uint64_t table_size = headers.section_count * kSectionHeaderSize;
  if (headers.SectionTable() + table_size > size) return false;
  const unsigned char* table = table_size ? reads.Get(headers.SectionTable(), table_size) : nullptr;
  if (!table && table_size > 0) return false;
  for (uint64_t i = 0; i < headers.section_count; ++i) {
    const unsigned char* header = table + i * kSectionHeaderSize;
    const uint64_t raw_size = Le32(header + kSectionRawSizeField);
    if (raw_size > 0 && Le32(header + kSectionRawOffsetField) + raw_size > size) return false;
  }
  return CertificateTableEnd(reads, headers) <= size && SymbolTableEnd(reads, headers) <= size;
}

namespace {

bool IsWhole(FileBytes& file) {
  uint64_t size;
  return !file.Size(&size) || PeFileIsWhole(file, size);
}

}  // namespace

bool PeFileIsWhole(const std::string& path) {
  FileBytes file(path);
  return IsWhole(file);
}

#ifndef _WIN32
bool PeOpenFileIsWhole(int fd) {
  FileBytes file(fd);
  return IsWhole(file);
}
#endif

bool ReadPeFixedFileVersion(const std::string& path, uint16_t user_language, uint32_t* version_ms,
                            uint32_t* version_ls, uint64_t* bytes_read) {
  FileBytes file(path);
  const bool found = ReadPeFixedFileVersion(file, user_language, version_ms, version_ls);
  if (bytes_read) *bytes_read = file.bytes_read();
  return found;
}
