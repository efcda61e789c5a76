#include "updater/version_record.h"

#include <cstdio>

namespace {

// "PYRELVR" and the format's number: a record of another launcher version
// is simply not read.
constexpr char kMagic[] = "PYRELVR";
constexpr uint32_t kFormat = 1;
constexpr size_t kMaxPathBytes = 32768;
constexpr size_t kMaxNameBytes = 1024;
constexpr size_t kMaxVersionBytes = 32;  // "65535.65535.65535.65535"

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

}  // namespace

VersionRecord::VersionRecord(std::string program_folder, std::string new_version_folder)
    : program_folder_(std::move(program_folder)),
      new_version_folder_(std::move(new_version_folder)) {}

bool VersionRecord::Parse(std::string_view bytes) {
  entries_.clear();
  constexpr size_t kChecksumBytes = 8;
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
  std::map<std::pair<RecordSide, std::string>, Entry> entries;
  for (uint64_t i = 0; i < count && in.ok(); ++i) {
    const uint64_t side = in.Number(1);
    std::string name = in.Text(kMaxNameBytes);
    Entry entry;
    entry.size = in.Number(8);
    entry.facts.modified = in.Signed();
    entry.facts.changed = in.Signed();
    entry.facts.created = in.Signed();
    entry.facts.volume = in.Number(8);
    entry.facts.file_id = in.Number(8);
    entry.version = in.Text(kMaxVersionBytes);
    if (side > 1 || name.empty() || entry.version.empty()) return false;
    entries[{static_cast<RecordSide>(side), std::move(name)}] = std::move(entry);
  }
  if (!in.AtEnd()) return false;
  written_at_ = written_at;
  entries_ = std::move(entries);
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
  for (const auto& [key, entry] : entries_) {
    const size_t entry_bytes = 1 + 4 + key.second.size() + 5 * 8 + 8 + 4 + entry.version.size();
    if (count == kMaxRecordEntries || out.size() + entry_bytes + 8 > kMaxRecordBytes) break;
    PutNumber(out, static_cast<uint64_t>(key.first), 1);
    PutText(out, key.second);
    PutNumber(out, entry.size, 8);
    PutNumber(out, static_cast<uint64_t>(entry.facts.modified), 8);
    PutNumber(out, static_cast<uint64_t>(entry.facts.changed), 8);
    PutNumber(out, static_cast<uint64_t>(entry.facts.created), 8);
    PutNumber(out, entry.facts.volume, 8);
    PutNumber(out, entry.facts.file_id, 8);
    PutText(out, entry.version);
    ++count;
  }
  for (int i = 0; i < 4; ++i) out[count_at + i] = static_cast<char>(count >> (8 * i) & 0xFF);
  PutNumber(out, Fnv1a(out), 8);
  return out;
}

bool VersionRecord::IsRacy(const Entry& entry) const {
  return entry.facts.Newest() >= written_at_ - kRacyTicks;
}

const std::string* VersionRecord::Trusted(RecordSide side, const std::string& name, uint64_t size,
                                          const FileFacts& facts) const {
  auto found = entries_.find({side, name});
  if (found == entries_.end()) return nullptr;
  const Entry& entry = found->second;
  if (entry.size != size || entry.facts != facts || IsRacy(entry)) return nullptr;
  return &entry.version;
}

void VersionRecord::Add(RecordSide side, const std::string& name, uint64_t size,
                        const FileFacts& facts, const std::string& version) {
  if (version.empty() || version.size() > kMaxVersionBytes || name.size() > kMaxNameBytes) return;
  entries_[{side, name}] = {size, facts, version};
}

void VersionRecord::Forget(RecordSide side, const std::string& name) {
  entries_.erase({side, name});
}

bool VersionRecord::HasRacyEntries() const {
  for (const auto& [key, entry] : entries_) {
    if (IsRacy(entry)) return true;
  }
  return false;
}

std::string VersionRecordName(const std::string& program_folder) {
  char name[40];
  std::snprintf(name, sizeof name, "versions-%016llx.bin",
                static_cast<unsigned long long>(Fnv1a(program_folder)));
  return name;
}
