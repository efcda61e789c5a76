// Pyrel-Check [--json] [FOLDER]: what a start of the launcher placed in
// FOLDER would do, and why, changing nothing.
#include <cstdio>
#include <string>

#include "check/check_result.h"
#include "check/report_writers.h"
#include "launcher/launch_context.h"
#include "os/os.h"
#include "updater/share_requests.h"

namespace {

constexpr char kUsage[] = "usage: Pyrel-Check [--json] [FOLDER]";

// One line on standard error, and the status of a usage error.
int Fail(const char* what, const std::string& subject, bool show_usage = false) {
  std::fprintf(stderr, "Pyrel-Check: %s: %s%s%s\n", what, subject.c_str(), show_usage ? "; " : "",
               show_usage ? kUsage : "");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  std::string folder = ".";
  bool folder_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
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

  // As in the launcher, the system layer outlives any worker a silent share
  // holds: it is never destroyed.
  RealOs& os = *new RealOs;
  if (os.FileExists(folder)) return Fail("a file, not a folder", folder);
  if (!os.DirectoryExists(folder)) return Fail("no such folder", folder);
  std::string full = FullPath(folder);
  if (full.empty()) return Fail("cannot make a full path of", folder);
  if (!EndsInSeparator(full)) full += kPathSeparator;

  ShareRequests share(os);
  const CheckResult result = RunCheck(share, full, &share);
  const std::string report = json ? JsonReport(result) : TextReport(result);
  std::fwrite(report.data(), 1, report.size(), stdout);
  return result.ExitStatus();
}
