#include "walk_over_share.h"

#include <cstdio>

#include "updater/new_version_copy.h"
#include "updater/share_requests.h"

std::vector<std::string> NamesIn(const std::string& folder, const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const std::string& path : paths) {
    if (path.starts_with(folder)) names.push_back(path.substr(folder.size()));
  }
  return names;
}

void WalkLog::CopyDecided(const CopyDecision& d) {
  char facts[64];
  // The enumerations are logged as numbers, and snprintf cuts an overlong text instead of running
  // past the buffer.
  std::snprintf(facts, sizeof facts, " reason %d landing %d origins %d %d sameness %d",
                static_cast<int>(d.reason), static_cast<int>(d.landing),
                static_cast<int>(d.source_origin), static_cast<int>(d.local_origin),
                static_cast<int>(d.sameness));
  decided.push_back(d.name + " [" + d.source_version + "] [" + d.local_version + "]" + facts);
}

void WalkLog::CopyFinished(const std::string& name, CopyEnd end, const SystemError& error) {
  finished.push_back(name + " " + std::to_string(static_cast<int>(end)) + " " +
                     std::to_string(error.code));
}

Walk::Walk() {
  context.NewVerPath = kShared;
  context.report = &log;
  os.AddFolder(kShared);
  os.AddFolder(kCache);
  os.cache_folder = kCache;
}

void Walk::InTurn() {
  // The program folder is listed before the copying starts, which works from the same context.
  context.ProgramListing.Take(os, kSuite);
  CopyNewVersions(context);
}

bool Walk::OverShare(std::chrono::milliseconds second) {
  ShareRequests share(os, second);
  share.Watch(kShared, kFirstStallLimit);
  context.os.files = &share;
  context.share = &share;
  context.ProgramListing.Take(share, kSuite);
  CopyNewVersions(context);
  context.os.files = &os;
  context.share = nullptr;
  return share.Stalled();
}
