#include "check/check_result.h"

#include "check/dry_run_os.h"
#include "launcher/known_programs.h"
#include "launcher/launch_context.h"
#include "launcher/launch_sequence.h"
#include "updater/his_swap.h"
#include "updater/leftover_names.h"
#include "updater/new_version_copy.h"
#include "updater/version_string.h"

#ifdef _WIN32
const char kLauncherFileName[] = "Pyrel-Loader.exe";
#else
const char kLauncherFileName[] = "Pyrel-Loader";
#endif

namespace {

// The first read of this path and key wins, compared exactly. An empty result means either that
// the key was never read or that its value was empty.
std::string ValueRead(const DryRunOs& os, const std::string& path, const std::string& key) {
  for (const DryRunOs::IniRead& read : os.ini_reads) {
    if (read.path == path && read.key == key) return read.value;
  }
  return "";
}

// With folder "/a/Suite/", the path "/a/Suite/x.exe" gives "x.exe"; a path outside the folder
// comes back whole. The folder must end in its separator, or the name would keep it.
std::string NameIn(const std::string& folder, const std::string& path) {
  return path.starts_with(folder) ? path.substr(folder.size()) : path;
}

void GatherChanges(CheckResult& result, DryRunOs& os) {
  for (const DryRunOs::Change& change : os.changes) {
    const std::string name = NameIn(result.program_folder, change.path);
    if (change.operation == "SetAttributes") result.cleared.push_back(name);
    // The rest lie in the user's cache: the record and its kin.
    if (change.operation == "RemoveFile" && change.path.starts_with(result.program_folder))
      result.leftovers_removed.push_back(name);
  }
  result.messages = os.messages;
  // With no start logged, started stays false, which keeps FindProblems from reporting the program
  // file as missing.
  if (os.starts.empty()) return;
  result.started = true;
  // If several starts were logged, the last one counts.
  result.start_file = os.starts.back().file;
  result.start_folder = Unquoted(os.starts.back().directory);
  result.start_file_exists = os.FileExists(result.start_file);
}

// Where the share holds the launcher's own file, what becomes of it.
void LookAtLauncher(CheckResult& result, FileSystem& real, const System& os) {
  LaunchContext context;
  context.os = os;
  context.LauncherName = result.launcher_name;
  result.launcher_version = GetFileVersionString(real, result.program_folder + kLauncherFileName);
  for (const CopyDecision& decision : result.copies) {
    if (!IsLauncherFile(context, decision.name)) continue;
    result.launcher_on_share = true;
    result.launcher_share_version =
        GetFileVersionString(real, result.new_version_folder + decision.name);
    result.launcher_replaced = CopiedNow(decision);
  }
}

// Adds one line for each thing that goes wrong; a single line is enough to make ExitStatus return
// 1.
void FindProblems(CheckResult& result) {
  if (result.target_choice == TargetChoice::kNone)
    result.problems.push_back("message A: no suite program found");
  // config_exists is also false when the check was never reached, hence the test of config_checked
  // first.
  if (result.config_checked && !result.config_exists)
    result.problems.push_back("message B: the configuration file is missing");
  // Silence is tested first, so a share that stopped answering is reported once and not also as
  // unreachable.
  if (result.share_silent)
    result.problems.push_back("the new-version folder did not answer within " +
                              std::to_string(result.share_silent_seconds) + " s");
  else if (result.updating && !result.new_version_folder_exists)
    result.problems.push_back("the new-version folder cannot be reached");
  if (result.started && !result.start_file_exists)
    result.problems.push_back("the program file would be missing at start time");
  // A copy being written on the share lands on a later start by itself;
  // these wait for the administrator.
  for (const CopyDecision& decision : result.copies) {
    if (decision.landing == CopyLanding::kFolderInTheWay || decision.landing == CopyLanding::kInUse)
      result.problems.push_back(std::string("copy: ") + LandingText(decision.landing) + ": " +
                                decision.name);
  }
}

std::string TableReasonText(const CopyDecision& decision) {
  if (decision.reason == CopyReason::kSkippedExtension && IsCopyInProgressName(decision.name))
    return std::string(ReasonWords(decision.reason)) + ": a launcher's unfinished copy";
  if (decision.reason == CopyReason::kVersionsDiffer)
    return std::string(ReasonWords(decision.reason)) + ": " + decision.source_version + " there, " +
           decision.local_version + " here";
  if (decision.reason == CopyReason::kVersionsEqual)
    return std::string(ReasonWords(decision.reason)) + ": " + decision.source_version;
  return ReasonWords(decision.reason);
}

}  // namespace

void CheckResult::TargetChosen(const LaunchContext& context, TargetChoice how) {
  target_choice = how;
  target_name = context.TargetName;
  for (size_t row = 0; row < KnownPrograms.size(); ++row) {
    if (target_name != KnownPrograms[row].file_name) continue;
    target_row = static_cast<int>(row) + 1;
    if (how == TargetChoice::kFolderKeyword) target_keyword = KnownPrograms[row].folder_keyword;
  }
  target_present = how != TargetChoice::kNone &&
                   context.os.files->FileExists(context.ProgramFolder + context.TargetName);
}

void CheckResult::ConfigurationChecked(const LaunchContext& context, bool exists) {
  config_checked = true;
  config_exists = exists;
  config_name = context.ConfigName;
  // UpdateBegins copies the same context field into new_version_folder; each keeps the text as it
  // stood at its own call.
  new_ver_path_text = context.NewVerPath;
}

void CheckResult::UpdateBegins(const LaunchContext& context, bool folder_exists) {
  updating = true;
  new_version_folder = context.NewVerPath;
  new_version_folder_exists = folder_exists;
}

void CheckResult::LandingPlanned(uint64_t most, uint64_t free, bool whole) {
  landing_planned = true;
  lands_whole = whole;
  most_to_stage = most;
  free_bytes = free;
}

void CheckResult::ShareDidNotAnswer(const LaunchContext&, unsigned stall_limit_seconds) {
  share_silent = true;
  share_silent_seconds = stall_limit_seconds;
}

void CheckResult::CopyDecided(const CopyDecision& decision) {
  copies.push_back(decision);
  // Each decision is listed, but only files copied now add to the total: 100 bytes copied and 50
  // held back give 100.
  if (CopiedNow(decision)) bytes_to_copy += decision.size;
}

void CheckResult::HisDecided(const LaunchContext& context, HisOutcome outcome) {
  his_decided = true;
  his_outcome = outcome;
  his_build_name = HisBuildNameFor(context.TargetName);
}

CheckResult RunCheck(const System& real, const std::string& folder, ShareRequests* share) {
  DryRunOs os(*real.files, folder + kLauncherFileName);
  System dry = real;
  dry.files = &os;
  dry.desktop = &os;
  // The dry run waits for no other start, and reads and leaves nothing of
  // the record the folder's starts share: it tells what this user's start
  // would decide, and the decisions are the same either way.
  dry.folder_locks = nullptr;
  dry.shared_records = nullptr;
  CheckResult result;
  result.program_folder = folder;
  if (const std::unique_ptr<FolderLock> lock =
          real.folder_locks ? real.folder_locks->Open(folder) : nullptr)
    result.other_start_updating = lock->HeldElsewhere();
  result.launcher_name = kLauncherFileName;
  RunLauncher(dry, result, share);
  LookAtLauncher(result, *real.files, dry);
  const std::string config = folder + result.config_name;
  result.download_text = ValueRead(os, config, "DownloadNewVer");
  result.his_codes_text = ValueRead(os, folder + "HIS.config", "HIS_CODES");
  GatherChanges(result, os);
  FindProblems(result);
  return result;
}

std::string ReasonText(const CopyDecision& decision) {
  std::string text = TableReasonText(decision);
  // At most one addition follows the reason, and sameness goes before landing: an identical file
  // is described as such even if its landing is not kLands.
  if (IsIdentical(decision.sameness))
    text += std::string("; ") + SamenessText(decision.sameness);
  else if (decision.landing != CopyLanding::kLands)
    text += std::string("; ") + LandingText(decision.landing);
  return text;
}
