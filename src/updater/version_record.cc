#include "updater/version_record.h"

#include <algorithm>
#include <cstdio>

namespace {

// "PYRELVR" and the format's number: a record of another launcher version
// is simply not read.
constexpr char kMagic[] = "PYRELVR";
constexpr uint32_t kFormat = 2;
constexpr size_t kMaxPathBytes = 32768;
constexpr size_t kMaxNameBytes = 1024;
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

class BytesWriter : public AtomicFileWriter {
 public:
  bool Write(std::string_view bytes) override {
    bytes_ += bytes;
    return true;
  }
  bool Commit() override { return true; }
  std::string bytes_;
};

constexpr size_t kFactsBytes = 5 * 8;

void PutFacts(Writer& out, const FileFacts& facts) {
  out.Number(static_cast<uint64_t>(facts.modified), 8);
  out.Number(static_cast<uint64_t>(facts.changed), 8);
  out.Number(static_cast<uint64_t>(facts.created), 8);
  out.Number(facts.volume, 8);
  out.Number(facts.file_id, 8);
}

FileFacts ReadFacts(Reader& in) {
  FileFacts facts;
  facts.modified = in.Signed();
  facts.changed = in.Signed();
  facts.created = in.Signed();
  facts.volume = in.Number(8);
  facts.file_id = in.Number(8);
  return facts;
}

}  // namespace

VersionRecord::VersionRecord(std::string program_folder, std::string new_version_folder)
    : program_folder_(std::move(program_folder)),
      new_version_folder_(std::move(new_version_folder)) {}

bool VersionRecord::Parse(std::string_view bytes) {
  BytesReader file(bytes);
  return Parse(file);
}

bool VersionRecord::Parse(FileReader& file) {
  entries_.clear();
  identical_.clear();
  Reader in(file, kMaxRecordBytes);
  std::string magic(sizeof kMagic, '\0');
  for (char& c : magic) c = static_cast<char>(in.Number(1));
  if (magic != std::string_view(kMagic, sizeof kMagic) || in.Number(4) != kFormat) return false;
  const int64_t written_at = in.Signed();
  if (in.Text(kMaxPathBytes) != program_folder_ || in.Text(kMaxPathBytes) != new_version_folder_)
    return false;
  const uint64_t count = in.Number(4);
  if (!in.ok() || count > kMaxRecordEntries) return false;
  std::map<std::pair<RecordSide, std::string>, Entry> entries;
  for (uint64_t i = 0; i < count && in.ok(); ++i) {
    const uint64_t side = in.Number(1);
    std::string name = in.Text(kMaxNameBytes);
    Entry entry;
    entry.size = in.Number(8);
    entry.facts = ReadFacts(in);
    entry.version = in.Text(kMaxVersionBytes);
    if (side > 1 || name.empty() || entry.version.empty()) return false;
    entries[{static_cast<RecordSide>(side), std::move(name)}] = std::move(entry);
  }
  const uint64_t pairs = in.Number(4);
  if (!in.ok() || pairs > kMaxRecordEntries - count) return false;
  std::map<std::string, Pair> identical;
  for (uint64_t i = 0; i < pairs && in.ok(); ++i) {
    std::string name = in.Text(kMaxNameBytes);
    Pair pair;
    for (Listed* side : {&pair.first, &pair.second}) {
      side->size = in.Number(8);
      side->attributes = static_cast<uint32_t>(in.Number(4));
      side->facts = ReadFacts(in);
    }
    if (name.empty()) return false;
    identical[std::move(name)] = pair;
  }
  const uint64_t checksum = in.hash();
  if (in.Number(8) != checksum || !in.AtEnd()) return false;
  written_at_ = written_at;
  entries_ = std::move(entries);
  identical_ = std::move(identical);
  return true;
}

std::string VersionRecord::Serialise(int64_t written_at) const {
  BytesWriter file;
  Serialise(written_at, file);
  return std::move(file.bytes_);
}

bool VersionRecord::Serialise(int64_t written_at, AtomicFileWriter& file) const {
  Writer out(file);
  out.Put(std::string_view(kMagic, sizeof kMagic));
  out.Number(kFormat, 4);
  out.Number(static_cast<uint64_t>(written_at), 8);
  out.Text(program_folder_);
  out.Text(new_version_folder_);
  const auto [count, pairs] = Fitting();
  out.Number(count, 4);
  auto entry = entries_.begin();
  for (size_t i = 0; i < count; ++i, ++entry) {
    out.Number(static_cast<uint64_t>(entry->first.first), 1);
    out.Text(entry->first.second);
    out.Number(entry->second.size, 8);
    PutFacts(out, entry->second.facts);
    out.Text(entry->second.version);
  }
  out.Number(pairs, 4);
  auto pair = identical_.begin();
  for (size_t i = 0; i < pairs; ++i, ++pair) {
    out.Text(pair->first);
    for (const Listed* side : {&pair->second.first, &pair->second.second}) {
      out.Number(side->size, 8);
      out.Number(side->attributes, 4);
      PutFacts(out, side->facts);
    }
  }
  return out.Finish();
}

// The counts go before the entries, and a record is written piece by piece:
// how many entries, then pairs, fit is known before the first is written.
std::pair<size_t, size_t> VersionRecord::Fitting() const {
  size_t bytes =
      sizeof kMagic + 4 + 8 + 4 + program_folder_.size() + 4 + new_version_folder_.size() + 4;
  // Room is kept for the count of pairs and the checksum.
  constexpr size_t kTailBytes = 4 + 8;
  size_t count = 0;
  for (const auto& [key, entry] : entries_) {
    const size_t entry_bytes =
        1 + 4 + key.second.size() + 8 + kFactsBytes + 4 + entry.version.size();
    if (count == kMaxRecordEntries || bytes + entry_bytes + kTailBytes > kMaxRecordBytes) break;
    bytes += entry_bytes;
    ++count;
  }
  bytes += 4;
  size_t pairs = 0;
  for (const auto& [name, pair] : identical_) {
    const size_t pair_bytes = 4 + name.size() + 2 * (8 + 4 + kFactsBytes);
    if (count + pairs == kMaxRecordEntries || bytes + pair_bytes + 8 > kMaxRecordBytes) break;
    bytes += pair_bytes;
    ++pairs;
  }
  return {count, pairs};
}

bool VersionRecord::IsRacy(const FileFacts& facts, int64_t written_at) {
  return facts.Newest() >= written_at - kRacyTicks;
}

bool VersionRecord::IsRacy(const Pair& pair, int64_t written_at) const {
  return IsRacy(pair.first.facts, written_at) || IsRacy(pair.second.facts, written_at);
}

const std::string* VersionRecord::Trusted(RecordSide side, const std::string& name, uint64_t size,
                                          const FileFacts& facts) const {
  auto found = entries_.find({side, name});
  if (found == entries_.end()) return nullptr;
  const Entry& entry = found->second;
  if (entry.size != size || entry.facts != facts || IsRacy(entry.facts)) return nullptr;
  return &entry.version;
}

const std::string* VersionRecord::MoveTrusted(RecordSide side, const std::string& name,
                                              uint64_t size, const FileFacts& facts,
                                              VersionRecord& into) {
  const bool trusted = Trusted(side, name, size, facts);
  auto node = entries_.extract({side, name});
  if (!trusted) return nullptr;
  return &into.entries_.insert(std::move(node)).position->second.version;
}

void VersionRecord::Add(RecordSide side, const std::string& name, uint64_t size,
                        const FileFacts& facts, const std::string& version) {
  if (version.empty() || version.size() > kMaxVersionBytes || name.size() > kMaxNameBytes) return;
  entries_[{side, name}] = {size, facts, version};
}

bool VersionRecord::Forget(RecordSide side, const std::string& name) {
  bool forgot = entries_.erase({side, name}) > 0;
  if (side == RecordSide::kProgram) forgot = identical_.erase(name) > 0 || forgot;
  return forgot;
}

VersionRecord::Listed VersionRecord::ListedOf(const DirEntry& entry) {
  return {entry.size, entry.attributes, entry.facts};
}

bool VersionRecord::TrustedIdentical(const std::string& name, const DirEntry& source,
                                     const DirEntry& local) const {
  const auto found = identical_.find(name);
  if (found == identical_.end() || IsRacy(found->second, written_at_)) return false;
  return found->second == Pair{ListedOf(source), ListedOf(local)};
}

bool VersionRecord::MoveTrustedIdentical(const std::string& name, const DirEntry& source,
                                         const DirEntry& local, VersionRecord& into) {
  const bool trusted = TrustedIdentical(name, source, local);
  auto node = identical_.extract(name);
  if (trusted) into.identical_.insert(std::move(node));
  return trusted;
}

void VersionRecord::AddIdentical(const std::string& name, const DirEntry& source,
                                 const DirEntry& local) {
  if (name.size() > kMaxNameBytes) return;
  identical_[name] = {ListedOf(source), ListedOf(local)};
}

bool VersionRecord::HasRacyEntries(int64_t written_at) const {
  for (const auto& [key, entry] : entries_) {
    if (IsRacy(entry.facts, written_at)) return true;
  }
  for (const auto& [name, pair] : identical_) {
    if (IsRacy(pair, written_at)) return true;
  }
  return false;
}

std::string VersionRecordName(const std::string& program_folder) {
  char name[40];
  std::snprintf(name, sizeof name, "versions-%016llx.bin",
                static_cast<unsigned long long>(Fnv1a(program_folder)));
  return name;
}
