#include "updater/version_reads.h"

VersionReads::VersionReads(ReadRequests& requests, const std::string& folder,
                           const std::vector<DirEntry>& listing,
                           std::function<bool(const DirEntry&)> needed)
    : requests_(requests), folder_(folder), listing_(listing), needed_(std::move(needed)) {
  StartMore();
}

void VersionReads::StartMore() {
  while (in_flight_.size() < requests_.MostAtOnce() && next_ < listing_.size()) {
    const DirEntry& entry = listing_[next_++];
    if (needed_(entry))
      in_flight_.push_back({entry.name, requests_.StartRead(folder_ + entry.name)});
  }
}

std::optional<std::string> VersionReads::Take(const std::string& name) {
  if (in_flight_.empty() || in_flight_.front().name != name) return std::nullopt;
  const std::unique_ptr<StartedRead> read = std::move(in_flight_.front().read);
  in_flight_.pop_front();
  std::string version;
  if (!read->Await(&version)) return std::string();
  // Once this one has ended, so that no more than the requests allow are
  // ever in flight.
  StartMore();
  return version;
}
