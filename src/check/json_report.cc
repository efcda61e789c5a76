#include <cstdio>

#include "check/report_writers.h"
#include "os/cp1251.h"
#include "os/utf8.h"

namespace {

std::string QuotedUtf8(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The Windows build's names are always ANSI text; elsewhere they are
// UTF-8 unless they came from a Windows system as bytes.
#ifdef _WIN32
constexpr bool kNamesMayBeUtf8 = false;
#else
constexpr bool kNamesMayBeUtf8 = true;
#endif

std::string AsUtf8(std::string_view text) {
  if (kNamesMayBeUtf8 && IsValidUtf8(text)) return std::string(text);
  return Cp1251ToUtf8(text);
}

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
  Field(out, "bytes_to_copy", Number(result.bytes_to_copy), true);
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
  if (!result.his_decided) return "null";
  std::string out = "{";
  Field(out, "HIS_CODES", JsonString(result.his_codes_text));
  Field(out, "his_build", JsonString(result.his_build_name));
  Field(out, "swap", Bool(result.his_outcome == HisOutcome::kSwapped));
  Field(out, "reason", JsonString(HisOutcomeCode(result.his_outcome)), true);
  return out + "}";
}

std::string Start(const CheckResult& result) {
  if (!result.started) return "null";
  std::string out = "{";
  Field(out, "file", JsonString(result.start_file));
  Field(out, "folder", JsonString(result.start_folder));
  Field(out, "file_exists", Bool(result.start_file_exists), true);
  return out + "}";
}

std::string Messages(const CheckResult& result) {
  std::string out = "[";
  for (size_t i = 0; i < result.messages.size(); ++i)
    out += (i ? ", " : "") + QuotedUtf8(Cp1251ToUtf8(result.messages[i]));
  return out + "]";
}

}  // namespace

std::string JsonString(std::string_view text) {
  return QuotedUtf8(AsUtf8(text));
}

std::string JsonReport(const CheckResult& result) {
  std::string out = "{";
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
