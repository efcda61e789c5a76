// Pyrel-Check --fleet: what the last start on each workstation did, read
// from the status files of a status folder. The files are users' writing:
// each is read only up to kMaxStatusBytes, and only kMaxFleetFiles of them.
#ifndef PYREL_CHECK_FLEET_REPORT_H_
#define PYREL_CHECK_FLEET_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/status_file.h"

struct FileSystem;

constexpr size_t kMaxFleetFiles = 100'000;
// A workstation whose last start is older than this stands out.
constexpr int64_t kStaleSeconds = 24 * 3600;

struct FleetRow {
  std::string file;  // as listed, system text
  StartStatus status;
  int64_t age_seconds = 0;
  bool stale = false;
};

struct FleetResult {
  std::string folder;
  std::vector<FleetRow> rows;  // problems first, then the stale, then the rest
  // Files named as status files that are not: name and why.
  std::vector<std::pair<std::string, std::string>> unreadable;
  size_t files_left_out = 0;  // past kMaxFleetFiles

  size_t WithProblems() const;
  size_t Stale() const;
  // 1 when any workstation reports a problem.
  int ExitStatus() const { return WithProblems() > 0 ? 1 : 0; }
};

// |folder| ends in a separator; |now| is in seconds since 1970 UTC.
FleetResult ReadFleet(FileSystem& os, const std::string& folder, int64_t now);

std::string FleetText(const FleetResult& fleet);
std::string FleetJson(const FleetResult& fleet);

#endif  // PYREL_CHECK_FLEET_REPORT_H_
