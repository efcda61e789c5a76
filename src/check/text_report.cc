#include <cstdio>

#include "check/quantity_text.h"
#include "check/report_writers.h"
#include "os/cp1251.h"

namespace {

// Messages are Windows-1251 text; the console shows system text.
std::string SystemText(const std::string& cp1251) {
#ifdef _WIN32
  return cp1251;
#else
  return Cp1251ToUtf8(cp1251);
#endif
}

void Line(std::string& out, const std::string& text) {
  out += text + "\n";
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

void Target(std::string& out, const CheckResult& result) {
  const std::string row = "row " + std::to_string(result.target_row) + " of the program table";
  switch (result.target_choice) {
    case TargetChoice::kPresent:
      Line(out, "Target:        " + result.target_name + " (present in the folder, " + row + ")");
      return;
    case TargetChoice::kFolderKeyword:
      // A keyword in the path picks the program without showing that its file exists, so this case
      // also says whether the file is there.
      Line(out, "Target:        " + result.target_name + " (folder keyword " +
                    Quoted(result.target_keyword) + " in the path, " + row + "; the file is " +
                    (result.target_present ? "there" : "not there") + ")");
      return;
    case TargetChoice::kNone:
      Line(out, "Target:        none: no program file and no folder keyword");
  }
}

void Configuration(std::string& out, const CheckResult& result) {
  if (!result.config_checked) return;
  if (!result.config_exists) {
    Line(out, "Configuration: " + result.config_name + " is missing: no updating");
    return;
  }
  Line(out, "Configuration: " + result.config_name);
  Line(out, "  DownloadNewVer = " + Quoted(result.download_text));
  Line(out, "  NewVerPath     = " + Quoted(result.new_ver_path_text));
  if (!result.updating) {
    Line(out, "  updating: off");
    return;
  }
  const char* state = result.new_version_folder_exists ? " (exists)" : " (cannot be reached)";
  if (result.share_silent) state = " (did not answer)";
  Line(out, "  updating: on, new-version folder " + result.new_version_folder + state);
  if (result.other_start_updating) Line(out, "  another start is updating the program folder now");
}

void NameList(std::string& out, const char* heading, const std::vector<std::string>& names) {
  // An empty list writes no heading either.
  if (names.empty()) return;
  Line(out, heading);
  for (const std::string& name : names) Line(out, "  " + name);
}

// Where the versions came from, once any was looked at: " [version there:
// record, here: read]".
std::string VersionOrigins(const CopyDecision& decision) {
  // The source side alone decides whether the suffix appears. The local side may still be unread
  // at that point and is then shown with the code for that.
  if (decision.source_origin == VersionOrigin::kNotRead) return "";
  return std::string(" [version there: ") + VersionOriginCode(decision.source_origin) +
         ", here: " + VersionOriginCode(decision.local_origin) + "]";
}

// The listing's own entries for the folder and its parent: listed by
// Windows, passed over as folders, and no news to a reader (the JSON report
// keeps them).
bool IsDotEntry(const std::string& name) {
  return name == "." || name == "..";
}

// "  copy     40 KiB  Vestinel.exe  (versions differ: ...) [...]"
std::string CopyLine(const CopyDecision& decision) {
  char size[32];
  std::snprintf(size, sizeof size, "%10s", SizeText(decision.size).c_str());
  std::string action = CopyAction(decision.reason);
  action.resize(6, ' ');
  return "  " + action + size + "  " + decision.name + "  (" + ReasonText(decision) + ")" +
         VersionOrigins(decision);
}

void Copies(std::string& out, const CheckResult& result) {
  if (!result.updating || !result.new_version_folder_exists) return;
  Line(out, "New-version copy, in listing order:");
  int shown = 0, files = 0;
  for (const CopyDecision& decision : result.copies) {
    if (IsDotEntry(decision.name)) continue;
    ++shown;
    if (CopiedNow(decision)) ++files;
    Line(out, CopyLine(decision));
  }
  if (shown == 0) Line(out, "  (the folder gives no entry)");
  Line(out, "  to copy: " + SizeText(result.bytes_to_copy) + " in " + Counted(files, "file"));
  if (!result.landing_planned || files == 0) return;
  const std::string room =
      "room for " + SizeText(result.most_to_stage) + ", " + SizeText(result.free_bytes) + " free";
  Line(out, result.lands_whole ? "  lands: all together, once every copy is made (" + room + ")"
                               : "  lands: in batches, room is short (" + room + ")");
}

std::string VersionText(const std::string& version) {
  return version.empty() ? "no version" : version;
}

void Launcher(std::string& out, const CheckResult& result) {
  if (!result.launcher_on_share) return;
  std::string line = "Launcher:      " + result.launcher_name + " " +
                     VersionText(result.launcher_version) + " here, " +
                     VersionText(result.launcher_share_version) + " on the share: ";
  if (result.launcher_replaced)
    line += "the next start replaces it; the new launcher serves from the start after";
  else
    line += "the next start leaves it";
  Line(out, line);
}

void His(std::string& out, const CheckResult& result) {
  if (!result.his_decided) return;
  // The switch value is quoted only when HIS.config was there to be read; otherwise the text says
  // that the file is missing.
  std::string switch_text = "HIS.config missing";
  if (result.his_outcome != HisOutcome::kNoHisConfig)
    switch_text = "HIS_CODES = " + Quoted(result.his_codes_text);
  // Every outcome but kSwapped reads as "no swap"; the words in parentheses give the reason.
  const char* verdict = result.his_outcome == HisOutcome::kSwapped ? "swap" : "no swap";
  Line(out, "HIS swap:      " + switch_text + "; HIS build " + result.his_build_name + ": " +
                verdict + " (" + HisOutcomeText(result.his_outcome) + ")");
}

void Start(std::string& out, const CheckResult& result) {
  if (!result.started) {
    Line(out, "Start:         nothing is started");
    return;
  }
  // A start is reported even when the file is absent, with a remark, because the decision to start
  // and the presence of the file are separate results.
  Line(out, "Start:         " + result.start_file + " in " + result.start_folder +
                (result.start_file_exists ? "" : " (the file would be missing)"));
}

}  // namespace

std::string TextReport(const CheckResult& result) {
  std::string out;
  Line(out, "Program folder: " + result.program_folder);
  Target(out, result);
  // Messages are the only text converted here; names and paths go out as the result holds them.
  for (const std::string& message : result.messages)
    Line(out, "Message:       " + SystemText(message));
  Configuration(out, result);
  NameList(out, "Read-only flag cleared:", result.cleared);
  NameList(out, "Leftovers of earlier starts, removed:", result.leftovers_removed);
  Copies(out, result);
  Launcher(out, result);
  His(out, result);
  Start(out, result);
  std::string status = "Exit status:   " + std::to_string(result.ExitStatus());
  // The remark depends on the list of problems, not on the number of the exit status, so it never
  // stands above a listed problem.
  if (result.problems.empty()) status += " (the program would start with nothing wrong)";
  Line(out, status);
  for (const std::string& problem : result.problems) Line(out, "  " + problem);
  return out;
}
