#include "updater/version_record.h"

#include <algorithm>
#include <cstdio>

namespace {

// "PYRELVR" and the format's number: a record of another launcher version
// is simply not read.
constexpr char kMagic[] = "PYRELVR";
constexpr uint32_t kFormat = 4;
constexpr size_t kMaxPathBytes = 32768;
constexpr size_t kMaxVersionBytes = 32;  // "65535.65535.65535.65535"

constexpr uint64_t kFnvStart = 0xcbf29ce484222325;

uint64_t Fnv1a(std::string_view bytes, uint64_t hash = kFnvStart) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  return hash;
}

// Little-endian fields read off the front of a file piece by piece, so that
// only one piece is held; every byte read is counted into the checksum. Any
// read past the end or past a bound fails, and every later read fails too.
class Reader {
 public:
  Reader(FileReader& file, size_t limit) : file_(file), left_(limit) {}

  uint64_t Number(int bytes) {
    char raw[8];
    if (!Take(raw, bytes)) return Fail();
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= uint64_t{static_cast<unsigned char>(raw[i])} << (8 * i);
    return value;
  }
  int64_t Signed() { return static_cast<int64_t>(Number(8)); }

  std::string Text(size_t limit) {
    const uint64_t length = Number(4);
    if (length > limit) return Fail(), "";
    std::string text(length, '\0');
    if (!Take(text.data(), text.size())) return Fail(), "";
    return text;
  }

  // The checksum of what was read so far.
  uint64_t hash() const { return hash_; }
  bool ok() const { return ok_; }
  bool AtEnd() {
    if (!ok_ || at_ != size_) return false;
    return !Fill() && ok_;
  }

 private:
  bool Take(char* out, size_t size) {
    while (ok_ && size > 0) {
      if (at_ == size_ && !Fill()) return false;
      const size_t taken = std::min(size, size_ - at_);
      const std::string_view bytes(buffer_ + at_, taken);
      hash_ = Fnv1a(bytes, hash_);
      bytes.copy(out, taken);
      out += taken;
      size -= taken;
      at_ += taken;
    }
    return ok_;
  }

  bool Fill() {
    at_ = 0;
    size_ = file_.Read(buffer_, std::min(sizeof buffer_, left_ + 1));
    if (size_ > left_) Fail();  // longer than any record may be
    left_ -= std::min(left_, size_);
    return ok_ && size_ > 0;
  }

  uint64_t Fail() {
    ok_ = false;
    at_ = size_ = 0;
    return 0;
  }

  FileReader& file_;
  size_t left_;
  char buffer_[4096];
  size_t at_ = 0;
  size_t size_ = 0;
  uint64_t hash_ = kFnvStart;
  bool ok_ = true;
};

// Little-endian fields written piece by piece, with the checksum of
// everything written before it last.
class Writer {
 public:
  explicit Writer(AtomicFileWriter& file) : file_(file) {}

  void Number(uint64_t value, int bytes) {
    char raw[8];
    for (int i = 0; i < bytes; ++i) raw[i] = static_cast<char>(value >> (8 * i) & 0xFF);
    Put(std::string_view(raw, bytes));
  }
  void Text(std::string_view text) {
    Number(text.size(), 4);
    Put(text);
  }
  void Put(std::string_view bytes) {
    hash_ = Fnv1a(bytes, hash_);
    if (buffered_.size() + bytes.size() > kPieceBytes) Flush();
    buffered_ += bytes;
  }

  bool Finish() {
    Number(hash_, 8);
    Flush();
    return ok_;
  }

 private:
  static constexpr size_t kPieceBytes = 4096;

  void Flush() {
    ok_ = ok_ && file_.Write(buffered_);
    buffered_.clear();
  }

  AtomicFileWriter& file_;
  std::string buffered_;
  uint64_t hash_ = kFnvStart;
  bool ok_ = true;
};

// Bytes held in memory, given out as a file would give them.
class BytesReader : public FileReader {
 public:
  explicit BytesReader(std::string_view bytes) : rest_(bytes) {}
  size_t Read(char* buffer, size_t size) override {
    const size_t given = rest_.copy(buffer, size);
    rest_.remove_prefix(given);
    return given;
  }

 private:
  std::string_view rest_;
};

constexpr size_t kFactsBytes = 8;

void PutFacts(Writer& out, const FactsPrint& facts) {
  out.Number(facts.bits, 8);
}

FactsPrint ReadFacts(Reader& in) {
  return {in.Number(8)};
}

// False for a pair no writer makes.
bool ReadPair(Reader& in, RecordedPair& pair) {
  pair.name = in.Text(kMaxRecordedNameBytes);
  for (RecordedSide* side : {&pair.source, &pair.local}) {
    side->size = in.Number(8);
    side->attributes = static_cast<uint32_t>(in.Number(4));
    side->facts = ReadFacts(in);
  }
  return !pair.name.empty();
}

void PutPair(Writer& out, const RecordedPair& pair) {
  out.Text(pair.name);
  for (const RecordedSide* side : {&pair.source, &pair.local}) {
    out.Number(side->size, 8);
    out.Number(side->attributes, 4);
    PutFacts(out, side->facts);
  }
}

}  // namespace

RecordedSide RecordedSideOf(const DirEntry& entry) {
  return {entry.size, entry.attributes, entry.facts};
}

bool ReadRecord(std::string_view bytes, const std::string& program_folder,
                const std::string& new_version_folder, RecordEntries& entries,
                int64_t* written_at) {
  BytesReader file(bytes);
  return ReadRecord(file, program_folder, new_version_folder, entries, written_at);
}

bool ReadRecord(FileReader& file, const std::string& program_folder,
                const std::string& new_version_folder, RecordEntries& entries,
                int64_t* written_at) {
  Reader in(file, kMaxRecordBytes);
  std::string magic(sizeof kMagic, '\0');
  for (char& c : magic) c = static_cast<char>(in.Number(1));
  if (magic != std::string_view(kMagic, sizeof kMagic) || in.Number(4) != kFormat) return false;
  *written_at = in.Signed();
  if (in.Text(kMaxPathBytes) != program_folder || in.Text(kMaxPathBytes) != new_version_folder)
    return false;
  const uint64_t count = in.Number(4);
  if (!in.ok() || count > kMaxRecordEntries) return false;
  RecordedVersion entry;
  for (uint64_t i = 0; i < count && in.ok(); ++i) {
    const uint64_t side = in.Number(1);
    entry.name = in.Text(kMaxRecordedNameBytes);
    entry.size = in.Number(8);
    entry.facts = ReadFacts(in);
    entry.version = in.Text(kMaxVersionBytes);
    if (side > 1 || entry.name.empty() || entry.version.empty()) return false;
    entry.side = static_cast<RecordSide>(side);
    if (in.ok()) entries.Version(entry);
  }
  const uint64_t pairs = in.Number(4);
  if (!in.ok() || pairs > kMaxRecordEntries - count) return false;
  RecordedPair pair;
  for (uint64_t i = 0; i < pairs && in.ok(); ++i) {
    if (!ReadPair(in, pair)) return false;
    if (in.ok()) entries.Pair(pair);
  }
  const uint64_t copies = in.Number(4);
  if (!in.ok() || copies > kMaxRecordEntries - count - pairs) return false;
  RecordedCopy copy;
  for (uint64_t i = 0; i < copies && in.ok(); ++i) {
    if (!ReadPair(in, copy)) return false;
    copy.digest = in.Number(8);
    if (in.ok()) entries.Copy(copy);
  }
  const uint64_t checksum = in.hash();
  return in.Number(8) == checksum && in.AtEnd();
}

class RecordWriter::Fields : public Writer {
 public:
  using Writer::Writer;
};

RecordWriter::RecordWriter(AtomicFileWriter& file, int64_t written_at,
                           const std::string& program_folder, const std::string& new_version_folder)
    : out_(std::make_unique<Fields>(file)) {
  out_->Put(std::string_view(kMagic, sizeof kMagic));
  out_->Number(kFormat, 4);
  out_->Number(static_cast<uint64_t>(written_at), 8);
  out_->Text(program_folder);
  out_->Text(new_version_folder);
}

RecordWriter::~RecordWriter() = default;

void RecordWriter::Count(size_t count) {
  out_->Number(count, 4);
}

void RecordWriter::Version(const RecordedVersion& entry) {
  out_->Number(static_cast<uint64_t>(entry.side), 1);
  out_->Text(entry.name);
  out_->Number(entry.size, 8);
  PutFacts(*out_, entry.facts);
  out_->Text(entry.version);
}

void RecordWriter::Pair(const RecordedPair& pair) {
  PutPair(*out_, pair);
}

void RecordWriter::Copy(const RecordedCopy& copy) {
  PutPair(*out_, copy);
  out_->Number(copy.digest, 8);
}

bool RecordWriter::Finish() {
  return out_->Finish();
}

size_t RecordFrameBytes(const std::string& program_folder, const std::string& new_version_folder) {
  return sizeof kMagic + 4 + 8 + 4 + program_folder.size() + 4 + new_version_folder.size() + 3 * 4 +
         8;
}

size_t RecordedVersionBytes(std::string_view name, const std::string& version) {
  return 1 + 4 + name.size() + 8 + kFactsBytes + 4 + version.size();
}

size_t RecordedPairBytes(std::string_view name) {
  return 4 + name.size() + 2 * (8 + 4 + kFactsBytes);
}

size_t RecordedCopyBytes(std::string_view name) {
  return RecordedPairBytes(name) + 8;
}

std::string VersionRecordName(const std::string& program_folder) {
  char name[40];
  // Nine characters, sixteen hex digits padded with zeros and four more make 29, within the
  // buffer.
  std::snprintf(name, sizeof name, "versions-%016llx.bin",
                static_cast<unsigned long long>(Fnv1a(program_folder)));
  return name;
}
