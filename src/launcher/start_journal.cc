#include "launcher/start_journal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/local_time.h"
#include "common/log_line.h"
#include "common/run_report_words.h"
#include "launcher/launch_context.h"
#include "os/cp1251.h"

const char kLauncherVersion[] = PYREL_VERSION;

namespace {

std::string Field(const char* key, const std::string& utf8) {
  return LogField(key, utf8);
}

// For names in the system's encoding, which must become UTF-8 before they enter a line; text
// already in UTF-8 goes to Field directly.
std::string NameField(const char* key, const std::string& name) {
  return Field(key, SystemNameToUtf8(name));
}

// One decimal is kept: 12340 microseconds give "12.3".
std::string Milliseconds(int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(microseconds) / 1000.0);
  return text;
}

// These landings also go into the status as problems; other landings of a copy that is not made
// now get a log line only.
bool IsProblem(CopyLanding landing) {
  return landing == CopyLanding::kBeingWritten || landing == CopyLanding::kFolderInTheWay ||
         landing == CopyLanding::kInUse;
}

// The versions a decision compared, where it read both.
std::string VersionFields(const CopyDecision& decision) {
  if (decision.reason != CopyReason::kVersionsDiffer &&
      decision.reason != CopyReason::kVersionsEqual)
    return "";
  return Field("there", decision.source_version) + Field("here", decision.local_version);
}

std::string CopyLine(const CopyDecision& decision, const char* outcome) {
  return "copy" + NameField("name", decision.name) + Field("reason", ReasonCode(decision.reason)) +
         VersionFields(decision) + Field("outcome", outcome);
}

}  // namespace

StartJournal::StartJournal(Workstation& os)
    : os_(os),
      start_time_(os.CurrentLocalTime()),
      start_(os.SteadyMicroseconds()),
      process_id_(os.ProcessId()) {}

// Keeps the pointer, not the text, so the phase name must outlive the journal, as a string literal
// does.
void StartJournal::Mark(const char* phase) {
  phases_.emplace_back(phase, os_.SteadyMicroseconds());
}

void StartJournal::Detail(const std::string& text) {
  // Once 500 lines are held, further ones only raise the count that the last line gives.
  if (details_.size() == kMaxJournalLines) {
    ++details_left_out_;
    return;
  }
  details_.push_back({os_.SteadyMicroseconds(), text});
}

void StartJournal::AddProblem(const char* reason, uint32_t error, const std::string& name,
                              const std::string& error_text) {
  StartProblem problem;
  problem.reason = reason;
  problem.error = error;
  problem.name = SystemNameToUtf8(name);
  problem.error_text = error_text;
  problems_.push_back(problem);
}

void StartJournal::TargetChosen(const LaunchContext& context, TargetChoice) {
  Mark("resolve");
  program_folder_ = context.ProgramFolder;
  target_ = context.TargetName;
}

void StartJournal::ConfigurationChecked(const LaunchContext& context, bool exists) {
  Mark("prepare");
  config_checked_ = true;
  config_exists_ = exists;
  updating_ = exists && context.DownloadNewVer && !context.NewVerPath.empty();
  new_version_folder_ = context.NewVerPath;
}

void StartJournal::LeftoversRemoved() {
  Mark("leftovers");
}

// The wait for the share's first answer is a phase of its own: a share that
// is slow, or silent, shows there and not as time spent on leftovers.
void StartJournal::UpdateBegins(const LaunchContext& context, bool new_version_folder_exists) {
  Mark("share");
  update_began_ = true;
  new_version_folder_ = context.NewVerPath;
  reachable_ = new_version_folder_exists;
  if (reachable_) reached_folder_ = context.NewVerPath;
}

// Files passed over are not written down: a share of hundreds of files
// would fill the log with what did not happen.
void StartJournal::CopyDecided(const CopyDecision& decision) {
  if (decision.reason == CopyReason::kLocalReadOnly) {
    Detail(CopyLine(decision, "left-read-only"));
    return;
  }
  if (!IsCopied(decision.reason)) return;
  if (CopiedNow(decision)) {
    copying_[decision.name] = decision;
    return;
  }
  Detail(CopyLine(decision, LandingCode(decision.landing)));
  if (IsProblem(decision.landing)) AddProblem(LandingCode(decision.landing), 0, decision.name);
}

void StartJournal::CopyFinished(const std::string& name, CopyEnd end, const SystemError& error) {
  CopyDecision decision;
  decision.name = name;
  if (auto found = copying_.find(name); found != copying_.end()) decision = found->second;
  std::string line = CopyLine(decision, CopyEndCode(end));
  if (end == CopyEnd::kFailed)
    line += Field("error", std::to_string(error.code)) + Field("error-text", error.text);
  Detail(line);
  if (end == CopyEnd::kCopied && ++copied_ <= kMaxJournalLines)
    copied_names_.push_back(SystemNameToUtf8(name));
  if (end == CopyEnd::kFailed) AddProblem(CopyEndCode(end), error.code, name, error.text);
  if (end == CopyEnd::kTornWhileRead) AddProblem(CopyEndCode(end), 0, name);
}

void StartJournal::OtherStartWaitEnds(const LaunchContext&, int64_t waited_microseconds) {
  waited_ms_ = static_cast<uint32_t>(std::min<int64_t>(waited_microseconds / 1000, UINT32_MAX));
  Detail("turn" + Field("outcome", "waited-for-another-start") +
         Field("waited-ms", std::to_string(waited_ms_)));
}

// The share fell silent: the files it did not send are not named, since
// the walk never reached them. That is the share's one outcome, wherever it
// fell silent: an existence test it did not answer found no folder missing.
void StartJournal::ShareDidNotAnswer(const LaunchContext& context, unsigned stall_limit_seconds) {
  silent_after_s_ = stall_limit_seconds;
  AddProblem("did-not-answer", 0, context.NewVerPath);
}

void StartJournal::CopiesFinished() {
  Mark("copy");
}

void StartJournal::HisDecided(const LaunchContext&, HisOutcome outcome) {
  Mark("his");
  his_ = HisOutcomeCode(outcome);
}

void StartJournal::LeftoverRemoved(const std::string& name) {
  Detail("leftover" + NameField("name", name) + Field("outcome", "removed"));
}

void StartJournal::MessageShown(const std::string& text) {
  message_ = Cp1251ToUtf8(text);
}

void StartJournal::ProgramStarted(const LaunchContext&) {
  // With a message, the time until the start is the time the box was up.
  Mark(message_.empty() ? "start" : "message");
  started_ = true;
}

void StartJournal::Close() {
  // ProgramStarted marks the message phase only when the program starts; otherwise the time the
  // box was up ends here.
  if (!started_ && !message_.empty()) Mark("message");
  end_ = os_.SteadyMicroseconds();
  // Asked for only now, after the sequence, so that looking up the names does not delay the start.
  machine_ = os_.MachineName();
  user_ = os_.UserName();
}

std::string StartJournal::LineAt(int64_t at, const std::string& text) const {
  return FormatLocalTime(LocalTimeAfter(start_time_, at - start_)) + " [" +
         std::to_string(process_id_) + "] " + text + "\n";
}

std::string StartJournal::FirstLineFields() const {
  std::string fields = Field("machine", machine_) + Field("user", user_) +
                       Field("launcher", kLauncherVersion) + NameField("folder", program_folder_) +
                       NameField("program", target_);
  if (!config_checked_) return fields;
  if (!config_exists_) return fields + Field("config", "missing");
  if (!updating_) return fields + Field("updating", "off");
  fields += Field("updating", "on") + NameField("from", new_version_folder_);
  if (!update_began_) return fields;
  if (silent_after_s_ > 0)
    return fields + Field("share", "did-not-answer") +
           Field("waited-s", std::to_string(silent_after_s_));
  return fields + Field("share", reachable_ ? "reached" : "not-there");
}

std::string StartJournal::LastLineFields() const {
  std::string fields;
  if (update_began_)
    fields += Field("copied", std::to_string(copied_)) +
              Field("problems", std::to_string(problems_.size()));
  if (details_left_out_ > 0) fields += Field("lines-left-out", std::to_string(details_left_out_));
  if (!his_.empty()) fields += Field("his", his_);
  if (!message_.empty()) fields += Field("message", message_);
  if (window_ > 0) fields += Field("window-ms", Milliseconds(window_));
  fields += Field("result", started_ ? "started" : "not-started");
  fields += Field("took-ms", Milliseconds(end_ - start_));
  std::string phases;
  int64_t from = start_;
  for (const auto& [name, at] : phases_) {
    phases += (phases.empty() ? "" : ", ") + std::string(name) + " " + Milliseconds(at - from);
    from = at;
  }
  return fields + Field("phases-ms", phases);
}

std::string StartJournal::LogEntry() const {
  // Without details, the first and last fields share one line stamped with the start time.
  if (details_.empty()) return LineAt(start_, "start" + FirstLineFields() + LastLineFields());
  std::string entry = LineAt(start_, "start" + FirstLineFields());
  for (const Line& line : details_) entry += LineAt(line.at, line.text);
  return entry + LineAt(end_, "end" + LastLineFields());
}

StartStatus StartJournal::Status() const {
  StartStatus status;
  status.machine = machine_;
  status.user = user_;
  status.time = FormatLocalTime(start_time_);
  status.launcher = kLauncherVersion;
  status.folder = SystemNameToUtf8(program_folder_);
  status.program = SystemNameToUtf8(target_);
  status.copied = copied_;
  status.took_ms = static_cast<uint32_t>((end_ - start_) / 1000);
  status.waited_ms = waited_ms_;
  status.problems.assign(problems_.begin(), problems_.end());
  return status;
}

StartFacts StartJournal::Facts() const {
  StartFacts facts;
  facts.folder = SystemNameToUtf8(program_folder_);
  facts.program = SystemNameToUtf8(target_);
  if (updating_) facts.from = SystemNameToUtf8(new_version_folder_);
  facts.user = user_;
  facts.message = message_;
  facts.copied = copied_;
  facts.copied_names = copied_names_;
  facts.problems = problems_;
  return facts;
}
