#include "updater/new_version_copy.h"

#include <optional>

#include "common/text_rules.h"
#include "os/os.h"
#include "updater/version_string.h"

namespace {

constexpr char kCopyPrefix[] = "~Pyrel-Loader-copy-";
constexpr char kCopySuffix[] = ".ini";

bool IsExcludedExtension(const std::string& name) {
  const std::string extension = UpperExtension(name);
  return extension == ".INI" || extension == ".ZIP" || extension == ".RAR" || extension == ".7Z";
}

// Why an entry is passed over before any comparison, if it is.
std::optional<CopyReason> SkipReason(const DirEntry& entry) {
  if (entry.attributes & kAttrDirectory) return CopyReason::kSkippedFolder;
  if (entry.size == 0) return CopyReason::kSkippedEmpty;
  if (IsExcludedExtension(entry.name)) return CopyReason::kSkippedExtension;
  return std::nullopt;
}

// Copy unless both copies carry the same file version. A read-only
// destination stays as it is, as it does for the HIS swap: folder
// preparation leaves empty files read-only, and a copy must not replace
// what the system's own copy would refuse to overwrite.
CopyReason DecideCopy(LaunchContext& context, CopyDecision& decision) {
  OsInterface& os = *context.os;
  const std::string local = context.ProgramFolder + decision.name;
  if (!os.FileExists(local)) return CopyReason::kMissingLocally;
  const uint32_t attributes = os.GetAttributes(local);
  if (attributes != kInvalidAttributes && (attributes & kAttrReadOnly))
    return CopyReason::kLocalReadOnly;
  decision.source_version = GetFileVersionString(os, context.NewVerPath + decision.name);
  if (decision.source_version.empty()) return CopyReason::kNoSourceVersion;
  decision.local_version = GetFileVersionString(os, local);
  if (decision.local_version.empty()) return CopyReason::kNoLocalVersion;
  if (decision.source_version == decision.local_version) return CopyReason::kVersionsEqual;
  return CopyReason::kVersionsDiffer;
}

// The destination is only ever replaced whole: a copy cut halfway leaves it
// exactly as it was.
void CopyReplacing(LaunchContext& context, const std::string& name) {
  OsInterface& os = *context.os;
  const std::string partial = context.ProgramFolder + CopyInProgressName(os.ProcessId());
  if (!os.CopyToNewFile(context.NewVerPath + name, partial)) return;
  if (!os.MoveReplacing(partial, context.ProgramFolder + name)) os.RemoveFile(partial);
}

}  // namespace

std::string CopyInProgressName(unsigned process_id) {
  return kCopyPrefix + std::to_string(process_id) + kCopySuffix;
}

bool IsCopyInProgressName(const std::string& name) {
  const std::string_view prefix = kCopyPrefix;
  const std::string_view suffix = kCopySuffix;
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view id(name.data() + prefix.size(),
                            name.size() - prefix.size() - suffix.size());
  return id.find_first_not_of("0123456789") == std::string_view::npos;
}

void RemoveInterruptedCopies(LaunchContext& context) {
  for (const DirEntry& entry : context.os->ListFolder(context.ProgramFolder)) {
    if (entry.attributes & kAttrDirectory) continue;
    if (IsCopyInProgressName(entry.name))
      context.os->RemoveFile(context.ProgramFolder + entry.name);
  }
}

void CopyNewVersions(LaunchContext& context) {
  for (const DirEntry& entry : context.os->ListFolder(context.NewVerPath)) {
    CopyDecision decision;
    decision.name = entry.name;
    decision.size = entry.size;
    const std::optional<CopyReason> skipped = SkipReason(entry);
    decision.reason = skipped ? *skipped : DecideCopy(context, decision);
    context.report->CopyDecided(decision);
    if (IsCopied(decision.reason)) CopyReplacing(context, entry.name);
  }
}
