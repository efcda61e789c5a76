// What a start of a launcher placed in a folder would do, and why: the
// launcher's own sequence run over a dry-run system, its reports gathered.
#ifndef PYREL_CHECK_CHECK_RESULT_H_
#define PYREL_CHECK_CHECK_RESULT_H_

#include <string>
#include <vector>

#include "common/run_report.h"
#include "common/run_report_words.h"

struct System;
class ShareRequests;

struct CheckResult : RunReport {
  std::string program_folder;

  TargetChoice target_choice = TargetChoice::kNone;
  std::string target_name;
  int target_row = 0;           // 1-based row of the program table; 0 for none
  std::string target_keyword;   // when chosen by folder keyword
  bool target_present = false;  // when chosen

  bool config_checked = false;
  bool config_exists = false;
  std::string config_name;
  std::string download_text;  // the two values exactly as read
  std::string new_ver_path_text;
  bool updating = false;
  std::string new_version_folder;  // after the separator fix-up
  bool new_version_folder_exists = false;
  // The new-version folder fell silent for this long: updating stopped.
  unsigned share_silent_seconds = 0;
  bool share_silent = false;
  // Another start of the folder is updating it now: a start made now would
  // wait for it.
  bool other_start_updating = false;

  std::vector<std::string> cleared;            // read-only flag cleared
  std::vector<std::string> leftovers_removed;  // unfinished copies, launchers moved aside
  std::vector<CopyDecision> copies;            // in listing order
  uint64_t bytes_to_copy = 0;                  // of the copies that land
  // How the copies land, told before the first: all staged, then put in
  // place together, or in batches since room is short.
  bool landing_planned = false;
  bool lands_whole = false;
  uint64_t most_to_stage = 0;
  uint64_t free_bytes = 0;

  // The launcher's own file: its version here and on the share (empty for
  // none), and whether the start replaces it, to serve from the start after.
  std::string launcher_name;
  std::string launcher_version;
  bool launcher_on_share = false;
  std::string launcher_share_version;
  bool launcher_replaced = false;

  bool his_decided = false;
  HisOutcome his_outcome = HisOutcome::kNoHisConfig;
  std::string his_codes_text;
  std::string his_build_name;

  bool started = false;
  std::string start_file;
  std::string start_folder;
  bool start_file_exists = false;  // at start time, after the run's changes

  std::vector<std::string> messages;  // Windows-1251 text
  // Why the exit status is 1; empty when the start would go well.
  std::vector<std::string> problems;

  int ExitStatus() const { return problems.empty() ? 0 : 1; }

  void TargetChosen(const LaunchContext& context, TargetChoice how) override;
  void ConfigurationChecked(const LaunchContext& context, bool exists) override;
  void UpdateBegins(const LaunchContext& context, bool new_version_folder_exists) override;
  void LandingPlanned(uint64_t most_to_stage, uint64_t free_bytes, bool whole) override;
  void CopyDecided(const CopyDecision& decision) override;
  void ShareDidNotAnswer(const LaunchContext& context, unsigned stall_limit_seconds) override;
  void HisDecided(const LaunchContext& context, HisOutcome outcome) override;
};

// The file name a launcher has on this system.
extern const char kLauncherFileName[];

// Runs the launcher's sequence as if it lay in |folder| (absolute, ending
// in a separator), reading through |real| and changing nothing; with the
// launcher's deadline when the files of |real| are |share|. With the
// folder locks of |real|, whether another start is updating the folder
// now, asked without waiting for it: the dry run itself takes no lock.
CheckResult RunCheck(const System& real, const std::string& folder, ShareRequests* share = nullptr);

// With why a file the table copies is not copied now, if it is not.
std::string ReasonText(const CopyDecision& decision);

#endif  // PYREL_CHECK_CHECK_RESULT_H_
