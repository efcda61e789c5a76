#include "launcher/launch_sequence.h"

#include "launcher/known_programs.h"
#include "launcher/program_config.h"
#include "os/file_system.h"
#include "updater/folder_preparation.h"
#include "updater/his_swap.h"
#include "updater/new_version_copy.h"
#include "updater/share_requests.h"
#include "updater/update_turn.h"

const char kApplicationTitle[] = "Pyrel-Loader";

// "Липсва файл, необходим за стартиране на програмата!"
const char kMessageMissingProgram[] =
    "\xCB\xE8\xEF\xF1\xE2\xE0 \xF4\xE0\xE9\xEB, \xED\xE5\xEE\xE1\xF5\xEE\xE4\xE8\xEC "
    "\xE7\xE0 \xF1\xF2\xE0\xF0\xF2\xE8\xF0\xE0\xED\xE5 \xED\xE0 "
    "\xEF\xF0\xEE\xE3\xF0\xE0\xEC\xE0\xF2\xE0!";
// "Липсва конфигурационен файл!"
const char kMessageMissingConfig[] =
    "\xCB\xE8\xEF\xF1\xE2\xE0 \xEA\xEE\xED\xF4\xE8\xE3\xF3\xF0\xE0\xF6\xE8\xEE\xED\xE5\xED "
    "\xF4\xE0\xE9\xEB!";

namespace {

// Everything up to and including the last separator (or drive colon),
// ending in a separator.
std::string FolderOf(const std::string& executable_path) {
  const size_t end = executable_path.find_last_of(kFolderEnds);
  std::string folder = end == std::string::npos ? "" : executable_path.substr(0, end + 1);
  if (!EndsInSeparator(folder)) folder += kPathSeparator;
  return folder;
}

// What follows the folder part: all of |path| when it has none.
std::string NameOf(const std::string& path) {
  const size_t end = path.find_last_of(kFolderEnds);
  return end == std::string::npos ? path : path.substr(end + 1);
}

bool IsBlank(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

// A step that throws (an allocation that fails, say) is passed over like
// one whose operations fail: the sequence goes on to the start.
template <typename Step>
void PassOverFailure(Step step) {
  try {
    step();
  } catch (...) {
  }
}

void UpdateProgramFolder(LaunchContext& context) {
  if (!EndsInSeparator(context.NewVerPath)) context.NewVerPath += kPathSeparator;
  RemoveInterruptedCopies(context);
  context.report->LeftoversRemoved();
  WatchNewVersionFolder(context);
  const UpdateTurn turn(context, context.share ? context.share->StallLimit() : kFirstStallLimit);
  // The other start changed the folder: it is looked at again.
  if (turn.waited()) PrepareProgramFolder(context);
  const bool reachable = context.os.files->DirectoryExists(context.NewVerPath);
  context.report->UpdateBegins(context, reachable);
  if (reachable) CopyNewVersions(context);
  SettleNewVersionFolder(context);
  // Local files only: it runs also when the share fell silent.
  if (IsHisEnabled(context)) SwapInHisBuild(context);
}

void RunSequence(const System& os, RunReport& report, ShareRequests* share) {
  LaunchContext context;
  context.os = os;
  context.report = &report;
  context.share = share;
  os.desktop->SetApplicationTitle(kApplicationTitle);
  const std::string executable = os.desktop->OwnExecutablePath();
  context.ProgramFolder = FolderOf(executable);
  context.LauncherName = NameOf(executable);

  ResolveTarget(context);
  if (IsBlank(context.TargetName)) {
    report.MessageShown(kMessageMissingProgram);
    os.desktop->ShowError(kMessageMissingProgram);
    return;
  }
  PassOverFailure([&] { PrepareProgramFolder(context); });

  context.ConfigName = ConfigNameFor(context.TargetName);
  if (!os.files->FileExists(context.ProgramFolder + context.ConfigName)) {
    report.ConfigurationChecked(context, false);
    report.MessageShown(kMessageMissingConfig);
    os.desktop->ShowError(kMessageMissingConfig);
    LaunchTarget(context);
    return;
  }
  PassOverFailure([&] {
    ReadProgramConfig(context);
    report.ConfigurationChecked(context, true);
    if (context.DownloadNewVer && !context.NewVerPath.empty()) UpdateProgramFolder(context);
  });
  LaunchTarget(context);
}

}  // namespace

void LaunchTarget(LaunchContext& context) {
  context.report->ProgramStarting(context);
  context.os.desktop->ShellStart("open", context.ProgramFolder + context.TargetName, nullptr,
                                 '"' + context.ProgramFolder + '"', kShowNormal);
  context.report->ProgramStarted(context);
}

void RunLauncher(const System& os) {
  RunLauncher(os, SilentReport());
}

void RunLauncher(const System& os, RunReport& report, ShareRequests* share) {
  // Nothing escapes: the process ends with exit code 0 whatever happened.
  PassOverFailure([&] { RunSequence(os, report, share); });
}
