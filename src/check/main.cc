// Pyrel-Check [--json] [FOLDER]: what a start of the launcher placed in
// FOLDER would do, and why, changing nothing.
// Pyrel-Check --fleet [--json] [FOLDER]: what the last start on each
// workstation did, from the status files in FOLDER (by default the status
// folder of the new-version folder configured here).
// Pyrel-Check --history [--json]: this workstation's last starts.
#include <cstdio>
#include <string>

#include "check/check_result.h"
#include "check/fleet_report.h"
#include "check/history_report.h"
#include "check/report_writers.h"
#include "common/local_time.h"
#include "launcher/launch_context.h"
#include "os/system.h"
#include "updater/share_requests.h"

namespace {

constexpr char kUsage[] =
    "usage: Pyrel-Check [--json] [FOLDER] | --fleet [--json] [STATUS-FOLDER] | --history [--json]";

// One line on standard error, and the status of a usage error.
int Fail(const char* what, const std::string& subject, bool show_usage = false) {
  std::fprintf(stderr, "Pyrel-Check: %s: %s%s%s\n", what, subject.c_str(), show_usage ? "; " : "",
               show_usage ? kUsage : "");
  return 2;
}

int Print(const std::string& report, int status) {
  std::fwrite(report.data(), 1, report.size(), stdout);
  return status;
}

// The status folder of the new-version folder that |program_folder|'s
// configuration names; empty when it names none.
std::string ConfiguredStatusFolder(const System& os, const std::string& program_folder) {
  std::string shared = RunCheck(os, program_folder).new_ver_path_text;
  if (shared.empty()) return "";
  if (!EndsInSeparator(shared)) shared += kPathSeparator;
  return shared + kStatusFolderName + kPathSeparator;
}

int Fleet(const System& os, std::string folder, bool folder_given, bool json) {
  if (!folder_given) {
    std::string here = FullPath(".");
    if (!EndsInSeparator(here)) here += kPathSeparator;
    folder = ConfiguredStatusFolder(os, here);
    if (folder.empty()) return Fail("no new-version folder is configured in", here);
  }
  if (!os.files->DirectoryExists(folder)) return Fail("no such status folder", folder);
  if (!EndsInSeparator(folder)) folder += kPathSeparator;
  const FleetResult fleet =
      ReadFleet(*os.files, folder, UnixSecondsOfFileTime(os.workstation->CurrentFileTime()));
  return Print(json ? FleetJson(fleet) : FleetText(fleet), fleet.ExitStatus());
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  bool fleet = false;
  bool history = false;
  std::string folder = ".";
  bool folder_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--fleet") {
      fleet = true;
    } else if (arg == "--history") {
      history = true;
    } else if (arg == "--help" || arg == "-h") {
      std::printf("%s\n", kUsage);
      return 0;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Fail("unknown option", arg, true);
    } else if (folder_given) {
      return Fail("more than one folder", arg, true);
    } else {
      folder = arg;
      folder_given = true;
    }
  }
  if (fleet && history) return Fail("one of --fleet and --history", "not both", true);
  if (history && folder_given) return Fail("--history takes no folder", folder, true);

  // As in the launcher, the system layer outlives any worker a silent share
  // holds: it is never destroyed, and static pointers keep it reachable.
  static const System os{new RealFileSystem, new RealDesktop, new RealWorkstation, nullptr,
                         new SystemFolderLocks};
  if (history) {
    const std::vector<HistoryEntry> entries = ParseHistory(ReadStartLogs(os));
    return Print(json ? HistoryJson(entries) : HistoryText(entries), 0);
  }
  if (fleet) return Fleet(os, folder, folder_given, json);

  if (os.files->FileExists(folder)) return Fail("a file, not a folder", folder);
  if (!os.files->DirectoryExists(folder)) return Fail("no such folder", folder);
  std::string full = FullPath(folder);
  if (full.empty()) return Fail("cannot make a full path of", folder);
  if (!EndsInSeparator(full)) full += kPathSeparator;

  ShareRequests share(*os.files);
  System through_share = os;
  through_share.files = &share;
  const CheckResult result = RunCheck(through_share, full, &share);
  return Print(json ? JsonReport(result) : TextReport(result), result.ExitStatus());
}
