// The record of one run, filled step by step from start to exit.
#ifndef PYREL_LAUNCHER_LAUNCH_CONTEXT_H_
#define PYREL_LAUNCHER_LAUNCH_CONTEXT_H_

#include <string>

#include "common/folder_listing.h"
#include "common/run_report.h"
#include "os/system.h"

class ShareRequests;

struct LaunchContext {
  System os;
  RunReport* report = &SilentReport();
  // The new-version folder's requests and their deadline; none where a run
  // needs no deadline.
  ShareRequests* share = nullptr;

  std::string ProgramFolder;  // folder of the running executable, ends in a separator
  std::string LauncherName;   // bare file name of the running executable
  std::string TargetName;     // bare file name of the suite program; empty when none was found
  std::string ConfigName;     // bare file name of the program configuration file
  bool DownloadNewVer = false;
  std::string NewVerPath;    // new-version folder; ends in a separator once fixed up
  std::string HisBuildName;  // bare file name of the HIS build
  // ProgramFolder as folder preparation listed it, with the read-only flags
  // it cleared: what every later step knows of the files already there.
  FolderListing ProgramListing;
};

// A folder path always ends in one of these.
inline bool EndsInSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

#endif  // PYREL_LAUNCHER_LAUNCH_CONTEXT_H_
