#include <algorithm>
#include <cstdio>

#include "check/report_writers.h"
#include "common/printable_text.h"
#include "os/cp1251.h"
#include "os/utf8.h"

namespace {

// Control characters, C1 and direction marks included, are escaped, so
// that a report shown on a terminal cannot drive it. |utf8| is valid UTF-8.
std::string QuotedUtf8(std::string_view utf8) {
  std::string out = "\"";
  for (size_t at = 0; at < utf8.size();) {
    char32_t code;
    // A step of at least one byte keeps the loop moving whatever the decoder returns.
    const size_t length = std::max<size_t>(1, DecodeUtf8(utf8, at, &code));
    if (code == '"' || code == '\\') {
      out += '\\';
      out += static_cast<char>(code);
    } else if (IsControlCharacter(code)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
      out += escaped;
    } else {
      // Other characters keep their own bytes, so Cyrillic stays readable in the report.
      out.append(utf8, at, length);
    }
    at += length;
  }
  return out + "\"";
}

// |json_value| goes in as it stands: text must already be quoted, while numbers, lists and null
// must not be. JSON allows no comma after the final member, so the last call for each object has
// to pass |last|.
void Field(std::string& out, const char* name, const std::string& json_value, bool last = false) {
  out += JsonString(name) + ": " + json_value + (last ? "" : ", ");
}

std::string Bool(bool value) {
  return value ? "true" : "false";
}

std::string Number(uint64_t value) {
  return std::to_string(value);
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
  return out + "]";
}

std::string Target(const CheckResult& result) {
  if (result.target_choice == TargetChoice::kNone) return "null";
  std::string out = "{";
  Field(out, "name", JsonString(result.target_name));
  // This tells how the target was chosen, not whether its file is there; "file_present" below
  // gives that separately. A target chosen as present has no keyword, so null is written for it.
  const bool present = result.target_choice == TargetChoice::kPresent;
  Field(out, "chosen_by", JsonString(present ? "present" : "folder-keyword"));
  Field(out, "row", Number(result.target_row));
  Field(out, "keyword", present ? "null" : JsonString(result.target_keyword));
  Field(out, "file_present", Bool(result.target_present), true);
  return out + "}";
}

std::string Configuration(const CheckResult& result) {
  if (!result.config_checked) return "null";
  std::string out = "{";
  Field(out, "name", JsonString(result.config_name));
  Field(out, "exists", Bool(result.config_exists));
  Field(out, "DownloadNewVer", JsonString(result.download_text));
  Field(out, "NewVerPath", JsonString(result.new_ver_path_text));
  Field(out, "updating", Bool(result.updating));
  Field(out, "new_version_folder",
        result.updating ? JsonString(result.new_version_folder) : "null");
  Field(out, "new_version_folder_exists", Bool(result.new_version_folder_exists));
  Field(out, "other_start_updating", Bool(result.other_start_updating));
  Field(out, "new_version_folder_silent_after",
        result.share_silent ? std::to_string(result.share_silent_seconds) : "null", true);
  return out + "}";
}

std::string Copies(const CheckResult& result) {
  std::string out = "{\"entries\": [";
  for (size_t i = 0; i < result.copies.size(); ++i) {
    const CopyDecision& decision = result.copies[i];
    out += i ? ", {" : "{";
    Field(out, "name", JsonString(decision.name));
    // Action and reason both come from decision.reason, so the two cannot contradict each other.
    // The codes are for programs to compare, the explanation is for people.
    Field(out, "action", JsonString(CopyAction(decision.reason)));
    Field(out, "reason", JsonString(ReasonCode(decision.reason)));
    Field(out, "landing", JsonString(LandingCode(decision.landing)));
    Field(out, "explanation", JsonString(ReasonText(decision)));
    Field(out, "size", Number(decision.size));
    Field(out, "source_version", JsonString(decision.source_version));
    Field(out, "local_version", JsonString(decision.local_version));
    Field(out, "source_version_from", JsonString(VersionOriginCode(decision.source_origin)));
    Field(out, "local_version_from", JsonString(VersionOriginCode(decision.local_origin)));
    Field(out, "identical", JsonString(SamenessCode(decision.sameness)), true);
    out += "}";
  }
  out += "], ";
  // The totals stand outside the entries and are written even when the list is empty. The landing
  // is null until one has been planned, so that false in lands_whole is not taken for "batches".
  Field(out, "bytes_to_copy", Number(result.bytes_to_copy));
  // "whole": staged first and put in place together; "batches": room is short.
  Field(out, "landing",
        result.landing_planned ? JsonString(result.lands_whole ? "whole" : "batches") : "null");
  Field(out, "free_bytes", Number(result.free_bytes), true);
  return out + "}";
}

std::string Launcher(const CheckResult& result) {
  std::string out = "{";
  Field(out, "name", JsonString(result.launcher_name));
  Field(out, "version", JsonString(result.launcher_version));
  Field(out, "on_share", Bool(result.launcher_on_share));
  Field(out, "share_version", JsonString(result.launcher_share_version));
  Field(out, "replaced", Bool(result.launcher_replaced), true);
  return out + "}";
}

std::string His(const CheckResult& result) {
  // With no decision made there is no outcome to report, so the section is null rather than a swap
  // of false.
  if (!result.his_decided) return "null";
  std::string out = "{";
  Field(out, "HIS_CODES", JsonString(result.his_codes_text));
  Field(out, "his_build", JsonString(result.his_build_name));
  // Derived from the outcome: only kSwapped gives true, and the reason code tells the other
  // outcomes apart.
  Field(out, "swap", Bool(result.his_outcome == HisOutcome::kSwapped));
  Field(out, "reason", JsonString(HisOutcomeCode(result.his_outcome)), true);
  return out + "}";
}

std::string Start(const CheckResult& result) {
  // Null means the run started nothing. A start whose file is absent is still reported, with
  // "file_exists" false.
  if (!result.started) return "null";
  std::string out = "{";
  Field(out, "file", JsonString(result.start_file));
  Field(out, "folder", JsonString(result.start_folder));
  Field(out, "file_exists", Bool(result.start_file_exists), true);
  return out + "}";
}

std::string Messages(const CheckResult& result) {
  // Messages are CP1251 text, so they are converted from that directly and not through JsonString,
  // which expects system text.
  std::string out = "[";
  for (size_t i = 0; i < result.messages.size(); ++i)
    out += (i ? ", " : "") + QuotedUtf8(Cp1251ToUtf8(result.messages[i]));
  return out + "]";
}

}  // namespace

std::string JsonString(std::string_view text) {
  // For names and paths as the system gives them. Text that is UTF-8 already belongs in
  // JsonUtf8String, which does not convert it again.
  return QuotedUtf8(SystemNameToUtf8(text));
}

std::string JsonReport(const CheckResult& result) {
  std::string out = "{";
  // The members come in a fixed order, and each section is present in every report, as null or an
  // empty list when there is nothing to tell.
  Field(out, "program_folder", JsonString(result.program_folder));
  Field(out, "target", Target(result));
  Field(out, "configuration", Configuration(result));
  Field(out, "read_only_cleared", List(result.cleared));
  Field(out, "leftovers_removed", List(result.leftovers_removed));
  Field(out, "copy", Copies(result));
  Field(out, "launcher", Launcher(result));
  Field(out, "his", His(result));
  Field(out, "start", Start(result));
  Field(out, "messages", Messages(result));
  Field(out, "problems", List(result.problems));
  Field(out, "exit_status", Number(result.ExitStatus()), true);
  return out + "}\n";
}

std::string JsonUtf8String(std::string_view utf8) {
  return QuotedUtf8(utf8);
}
