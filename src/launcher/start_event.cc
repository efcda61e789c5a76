#include "launcher/start_event.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "common/log_line.h"
#include "common/printable_text.h"
#include "os/utf8.h"

const StartEventRow kStartEventRows[6] = {
    {StartEventKind::kCopied, 1000, EventSeverity::kInformation},
    {StartEventKind::kCouldNotLand, 2001, EventSeverity::kWarning},
    {StartEventKind::kBeingWritten, 2002, EventSeverity::kWarning},
    {StartEventKind::kShareSilent, 2003, EventSeverity::kWarning},
    {StartEventKind::kCopyFailed, 3001, EventSeverity::kError},
    {StartEventKind::kMessageShown, 3002, EventSeverity::kError},
};

const StartEventRow& RowOf(StartEventKind kind) {
  for (const StartEventRow& row : kStartEventRows) {
    if (row.kind == kind) return row;
  }
  return kStartEventRows[0];
}

namespace {

StartEventKind KindOf(const StatusProblem& problem) {
  if (problem.reason == "failed") return StartEventKind::kCopyFailed;
  if (problem.reason == "did-not-answer") return StartEventKind::kShareSilent;
  if (problem.reason == "being-written" || problem.reason == "torn-while-read")
    return StartEventKind::kBeingWritten;
  return StartEventKind::kCouldNotLand;
}

std::optional<StartEventKind> WorstProblem(const StartFacts& facts) {
  if (!facts.message.empty()) return StartEventKind::kMessageShown;
  std::optional<StartEventKind> worst;
  for (const StatusProblem& problem : facts.problems) {
    const StartEventKind kind = KindOf(problem);
    if (!worst || kind > *worst) worst = kind;
  }
  return worst;
}

// Printable, and cut to the bound between whole characters and escapes.
std::string Bounded(std::string_view text) {
  std::string printable = Printable(text);
  if (printable.size() <= kMaxEventValue) return printable;
  std::string cut;
  for (size_t at = 0; at < text.size();) {
    char32_t code;
    const size_t length = std::max<size_t>(DecodeUtf8(text, at, &code), 1);
    const std::string piece = Printable(text.substr(at, length));
    if (cut.size() + piece.size() > kMaxEventValue - 3) break;
    cut += piece;
    at += length;
  }
  return cut.append("...");
}

// " key=value" without its leading blank.
std::string Item(std::string_view key, std::string_view value) {
  return LogField(key, Bounded(value)).substr(1);
}

std::string ProblemItem(const StartProblem& problem) {
  std::string item = Item("name", problem.name) + " " + Item("outcome", problem.reason);
  if (problem.reason != "failed") return item;
  return item + " " + Item("error", std::to_string(problem.error)) + " " +
         Item("error-text", problem.error_text);
}

std::vector<std::string> FileItems(const StartFacts& facts) {
  std::vector<std::string> items;
  for (const StartProblem& problem : facts.problems) items.push_back(ProblemItem(problem));
  for (const std::string& name : facts.copied_names)
    items.push_back(Item("name", name) + " outcome=copied");
  return items;
}

// The problems first, then the copies, as many as the bound holds with
// room left for the count of the rest.
std::string FilesString(const StartFacts& facts) {
  std::string files;
  const auto add = [&files](const std::string& item) {
    if (!files.empty()) files += "; ";
    files += item;
  };
  size_t written = 0;
  for (const std::string& item : FileItems(facts)) {
    if (files.size() + item.size() + 2 > kMaxEventFilesBytes - 16) break;
    add(item);
    ++written;
  }
  const size_t total = facts.problems.size() + facts.copied;
  if (written < total) add(Item("more", std::to_string(total - written)));
  return files;
}

std::string SummaryString(const StartFacts& facts) {
  std::string summary = Item("user", facts.user);
  summary += " ";
  summary += Item("copied", std::to_string(facts.copied));
  summary += " ";
  summary += Item("problems", std::to_string(facts.problems.size()));
  if (facts.message.empty()) return summary;
  summary += " ";
  return summary.append(Item("message", facts.message));
}

}  // namespace

std::vector<StartEvent> EventsOf(const StartFacts& facts) {
  std::vector<StartEventKind> kinds;
  if (const std::optional<StartEventKind> worst = WorstProblem(facts)) kinds.push_back(*worst);
  if (facts.copied > 0) kinds.push_back(StartEventKind::kCopied);
  if (kinds.empty()) return {};
  const std::vector<std::string> strings = {
      Item("folder", facts.folder), Item("program", facts.program), Item("from", facts.from),
      SummaryString(facts), FilesString(facts)};
  std::vector<StartEvent> events;
  for (StartEventKind kind : kinds) events.push_back({kind, strings});
  return events;
}

void WriteStartEvent(SystemLog& log, const StartFacts& facts) {
  for (const StartEvent& event : EventsOf(facts)) {
    const StartEventRow& row = RowOf(event.kind);
    log.Write(row.severity, row.id, event.strings);
  }
}
