/*
 * Turns the versions and identical pairs of one start into a checksummed byte record and back, and
 * tells whether an entry still holds for a file as listed now. Parse fills the maps and the
 * writing time; Trusted and TrustedIdentical compare size and facts and refuse entries too close
 * to that time; Add, AddIdentical and Forget change the maps, and Serialise writes them out. The
 * field order stands in both the writing and the reading code, so a change to one needs the same
 * change in the other and a new kFormat.
 */
#include "updater/version_record.h"

#include <cstdio>

namespace {

// "PYRELVR" and the format's number: a record of another launcher version
// is simply not read.
constexpr char kMagic[] = "PYRELVR";
constexpr uint32_t kFormat = 2;
constexpr size_t kMaxPathBytes = 32768;
constexpr size_t kMaxNameBytes = 1024;
constexpr size_t kMaxVersionBytes = 32;  // "65535.65535.65535.65535"

// 64-bit FNV-1a, whose multiplication wraps modulo 2^64. The cast to unsigned char matters where
// char is signed: without it a byte such as 0xCF would be sign-extended and change the high bits
// too, so the hash would differ between platforms.
uint64_t Fnv1a(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  }
  return hash;
}

void PutNumber(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

void PutText(std::string& out, std::string_view text) {
  PutNumber(out, text.size(), 4);
  out += text;
}

// Little-endian fields read off the front of the bytes; any read past the
// end or past a bound fails and every later read fails too.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  // |bytes| is at most 8, the width of the result. A failed read gives 0, which is also a valid
  // number, so callers must check ok() or AtEnd() before they rely on it.
  uint64_t Number(int bytes) {
    if (rest_.size() < static_cast<size_t>(bytes)) return Fail();
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= uint64_t{static_cast<unsigned char>(rest_[i])} << (8 * i);
    rest_.remove_prefix(bytes);
    return value;
  }
  int64_t Signed() { return static_cast<int64_t>(Number(8)); }

  std::string Text(size_t limit) {
    const uint64_t length = Number(4);
    // The length is held against the bytes left before anything is copied, so a huge claimed
    // length allocates nothing. If the length itself could not be read it is 0 and the text comes
    // out empty, with ok_ already false.
    if (length > limit || length > rest_.size()) return Fail(), "";
    std::string text(rest_.substr(0, length));
    rest_.remove_prefix(length);
    return text;
  }

  bool ok() const { return ok_; }
  bool AtEnd() const { return ok_ && rest_.empty(); }

 private:
  uint64_t Fail() {
    ok_ = false;
    rest_ = {};
    return 0;
  }

  std::string_view rest_;
  bool ok_ = true;
};

constexpr size_t kFactsBytes = 5 * 8;

void PutFacts(std::string& out, const FileFacts& facts) {
  PutNumber(out, static_cast<uint64_t>(facts.modified), 8);
  PutNumber(out, static_cast<uint64_t>(facts.changed), 8);
  PutNumber(out, static_cast<uint64_t>(facts.created), 8);
  PutNumber(out, facts.volume, 8);
  PutNumber(out, facts.file_id, 8);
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

void PutCount(std::string& out, size_t at, size_t count) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(count >> (8 * i) & 0xFF);
}

}  // namespace

VersionRecord::VersionRecord(std::string program_folder, std::string new_version_folder)
    : program_folder_(std::move(program_folder)),
      new_version_folder_(std::move(new_version_folder)) {}

bool VersionRecord::Parse(std::string_view bytes) {
  entries_.clear();
  constexpr size_t kChecksumBytes = 8;
  // At least 16 bytes, magic and checksum, must be there, or the subtraction below would wrap.
  if (bytes.size() > kMaxRecordBytes || bytes.size() < sizeof kMagic + kChecksumBytes) return false;
  const std::string_view body = bytes.substr(0, bytes.size() - kChecksumBytes);
  Reader checksum(bytes.substr(body.size()));
  if (checksum.Number(8) != Fnv1a(body)) return false;
  if (body.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) return false;

  Reader in(body.substr(sizeof kMagic));
  if (in.Number(4) != kFormat) return false;
  const int64_t written_at = in.Signed();
  if (in.Text(kMaxPathBytes) != program_folder_ || in.Text(kMaxPathBytes) != new_version_folder_)
    return false;
  const uint64_t count = in.Number(4);
  if (!in.ok() || count > kMaxRecordEntries) return false;
  // Filled aside and moved in at the end, so that a record failing half-way hands over none of its
  // entries.
  std::map<std::pair<RecordSide, std::string>, Entry> entries;
  for (uint64_t i = 0; i < count && in.ok(); ++i) {
    const uint64_t side = in.Number(1);
    std::string name = in.Text(kMaxNameBytes);
    Entry entry;
    entry.size = in.Number(8);
    entry.facts = ReadFacts(in);
    entry.version = in.Text(kMaxVersionBytes);
    // The side is checked before it is cast to the enum. A read that failed within this entry
    // leaves the version empty, so it ends here too.
    if (side > 1 || name.empty() || entry.version.empty()) return false;
    entries[{static_cast<RecordSide>(side), std::move(name)}] = std::move(entry);
  }
  const uint64_t pairs = in.Number(4);
  // |count| is at most kMaxRecordEntries here, so the subtraction cannot wrap; 39,990 entries
  // leave room for 10 pairs.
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
  if (!in.AtEnd()) return false;
  written_at_ = written_at;
  entries_ = std::move(entries);
  identical_ = std::move(identical);
  return true;
}

std::string VersionRecord::Serialise(int64_t written_at) const {
  std::string out(kMagic, sizeof kMagic);
  PutNumber(out, kFormat, 4);
  PutNumber(out, static_cast<uint64_t>(written_at), 8);
  PutText(out, program_folder_);
  PutText(out, new_version_folder_);
  const size_t count_at = out.size();
  PutNumber(out, 0, 4);
  size_t count = 0;
  // Room is kept for the count of pairs and the checksum.
  constexpr size_t kTailBytes = 4 + 8;
  for (const auto& [key, entry] : entries_) {
    const size_t entry_bytes =
        1 + 4 + key.second.size() + 8 + kFactsBytes + 4 + entry.version.size();
    if (count == kMaxRecordEntries || out.size() + entry_bytes + kTailBytes > kMaxRecordBytes)
      break;
    PutNumber(out, static_cast<uint64_t>(key.first), 1);
    PutText(out, key.second);
    PutNumber(out, entry.size, 8);
    PutFacts(out, entry.facts);
    PutText(out, entry.version);
    ++count;
  }
  PutCount(out, count_at, count);
  const size_t pairs_at = out.size();
  PutNumber(out, 0, 4);
  size_t pairs = 0;
  for (const auto& [name, pair] : identical_) {
    const size_t pair_bytes = 4 + name.size() + 2 * (8 + 4 + kFactsBytes);
    if (count + pairs == kMaxRecordEntries || out.size() + pair_bytes + 8 > kMaxRecordBytes) break;
    PutText(out, name);
    for (const Listed* side : {&pair.first, &pair.second}) {
      PutNumber(out, side->size, 8);
      PutNumber(out, side->attributes, 4);
      PutFacts(out, side->facts);
    }
    ++pairs;
  }
  PutCount(out, pairs_at, pairs);
  // The hash is taken before PutNumber appends to |out|, so it covers all the bytes before itself,
  // as Parse expects.
  PutNumber(out, Fnv1a(out), 8);
  return out;
}

// With a record written at second 100, a file last changed at second 95 is racy and one at second
// 94 is not. Until a Parse succeeds written_at_ is 0, so files with present-day times are racy.
bool VersionRecord::IsRacy(const FileFacts& facts) const {
  return facts.Newest() >= written_at_ - kRacyTicks;
}

bool VersionRecord::IsRacy(const Pair& pair) const {
  return IsRacy(pair.first.facts) || IsRacy(pair.second.facts);
}

// The pointer leads into the map: Forget of the same key or a new Parse makes it invalid.
const std::string* VersionRecord::Trusted(RecordSide side, const std::string& name, uint64_t size,
                                          const FileFacts& facts) const {
  auto found = entries_.find({side, name});
  if (found == entries_.end()) return nullptr;
  const Entry& entry = found->second;
  if (entry.size != size || entry.facts != facts || IsRacy(entry.facts)) return nullptr;
  return &entry.version;
}

void VersionRecord::Add(RecordSide side, const std::string& name, uint64_t size,
                        const FileFacts& facts, const std::string& version) {
  // Parse rejects a whole record over one empty version or one text past its bound, so such an
  // entry is not taken in.
  if (version.empty() || version.size() > kMaxVersionBytes || name.size() > kMaxNameBytes) return;
  entries_[{side, name}] = {size, facts, version};
}

void VersionRecord::Forget(RecordSide side, const std::string& name) {
  entries_.erase({side, name});
  // A pair speaks of the local file, so it goes when the program side is forgotten. Forgetting the
  // other side leaves it, since TrustedIdentical still checks the source's facts.
  if (side == RecordSide::kProgram) identical_.erase(name);
}

VersionRecord::Listed VersionRecord::ListedOf(const DirEntry& entry) {
  return {entry.size, entry.attributes, entry.facts};
}

bool VersionRecord::TrustedIdentical(const std::string& name, const DirEntry& source,
                                     const DirEntry& local) const {
  const auto found = identical_.find(name);
  if (found == identical_.end() || IsRacy(found->second)) return false;
  return found->second == Pair{ListedOf(source), ListedOf(local)};
}

void VersionRecord::AddIdentical(const std::string& name, const DirEntry& source,
                                 const DirEntry& local) {
  if (name.size() > kMaxNameBytes) return;
  identical_[name] = {ListedOf(source), ListedOf(local)};
}

bool VersionRecord::HasRacyEntries() const {
  for (const auto& [key, entry] : entries_) {
    if (IsRacy(entry.facts)) return true;
  }
  for (const auto& [name, pair] : identical_) {
    if (IsRacy(pair)) return true;
  }
  return false;
}

std::string VersionRecordName(const std::string& program_folder) {
  char name[40];
  // Nine characters, sixteen hex digits padded with zeros and four more make 29, within the
  // buffer.
  std::snprintf(name, sizeof name, "versions-%016llx.bin",
                static_cast<unsigned long long>(Fnv1a(program_folder)));
  return name;
}
