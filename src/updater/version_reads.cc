#include "updater/version_reads.h"

VersionReads::VersionReads(ReadRequests& requests, const std::string& folder,
                           const FolderEntries& listing, std::vector<ShareLook> looks)
    : requests_(requests), folder_(folder), listing_(listing), looks_(std::move(looks)) {
  StartMore();
}

void VersionReads::StartMore() {
  while (in_flight_.size() < requests_.MostAtOnce() && next_ < listing_.size()) {
    const size_t index = next_++;
    const ShareLook look = looks_[index];
    if (look == ShareLook::kNone) continue;
    std::string name(listing_.Name(listing_[index]));
    std::unique_ptr<StartedRead> read = requests_.StartRead(folder_ + name, look);
    in_flight_.push_back({index, std::move(name), look, std::move(read)});
  }
}

// A look the walk passed by is dropped without waiting: its worker ends it
// on its own, and nobody uses its answer.
void VersionReads::Reach(size_t index) {
  while (!in_flight_.empty() && in_flight_.front().index < index) in_flight_.pop_front();
  StartMore();
}

std::optional<LookAnswer> VersionReads::Take(const std::string& name, ShareLook look) {
  if (in_flight_.empty() || in_flight_.front().name != name || in_flight_.front().look != look)
    return std::nullopt;
  const std::unique_ptr<StartedRead> read = std::move(in_flight_.front().read);
  in_flight_.pop_front();
  // A look the share fell silent on answers empty.
  LookAnswer answer;
  read->Await(&answer);
  // Once this one has ended, so that no more than the requests allow are
  // ever in flight.
  StartMore();
  return answer;
}

std::optional<std::string> VersionReads::TakeVersion(const std::string& name) {
  const std::optional<LookAnswer> answer = Take(name, ShareLook::kVersion);
  if (!answer) return std::nullopt;
  return answer->version;
}

std::optional<bool> VersionReads::TakeWhole(const std::string& name) {
  const std::optional<LookAnswer> answer = Take(name, ShareLook::kWhole);
  if (!answer) return std::nullopt;
  return answer->whole;
}
