#include "check/history_report.h"

#include "check/report_writers.h"
#include "launcher/start_log.h"
#include "os/system.h"

namespace {

// A little more than both files can hold.
constexpr size_t kMaxLogBytes = kStartLogLimit + (64 << 10);

std::string Updating(const HistoryEntry& entry) {
  if (entry.Value("config") == "missing") return "no config";
  const std::string updating = entry.Value("updating");
  if (updating != "on") return updating.empty() ? "-" : updating;
  const std::string share = entry.Value("share");
  // "unreachable": what earlier builds wrote for a folder not there.
  if (share == "not-there" || share == "unreachable") return "on, share not there";
  return share == "did-not-answer" ? "on, share did not answer" : "on";
}

std::string Or(const std::string& value, const char* otherwise) {
  return value.empty() ? otherwise : value;
}

// The start's entries with the last kHistoryStarts.
std::vector<const HistoryEntry*> Last(const std::vector<HistoryEntry>& entries) {
  // The pointers lead into |entries|, which must outlive them unchanged. With 25 entries and a
  // limit of 20, the first taken is index 5.
  std::vector<const HistoryEntry*> last;
  const size_t from = entries.size() > kHistoryStarts ? entries.size() - kHistoryStarts : 0;
  for (size_t i = from; i < entries.size(); ++i) last.push_back(&entries[i]);
  return last;
}

}  // namespace

std::string HistoryEntry::Value(std::string_view key) const {
  std::string value = start.Value(key);
  for (const LogLine& line : lines) {
    // Later lines win, so a value written as the start went on replaces the first line's. An empty
    // value counts as absent and replaces nothing.
    if (const std::string found = line.Value(key); !found.empty()) value = found;
  }
  return value;
}

std::vector<HistoryEntry> ParseHistory(std::string_view log) {
  std::vector<HistoryEntry> entries;
  while (!log.empty()) {
    const size_t end = log.find('\n');
    const std::string_view text = log.substr(0, end);
    // The last line may lack its newline: then |end| is npos, substr took all that was left, and
    // this empties the log and ends the loop.
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    LogLine line;
    if (!ParseLogLine(text, &line)) continue;
    // Only a start line opens an entry. Another line joins the newest entry if its process
    // matches; lines before the first start, or from another process, are dropped.
    if (line.event == "start") {
      entries.push_back({std::move(line), {}});
      continue;
    }
    // An entry is written whole, so its lines follow its first.
    if (!entries.empty() && entries.back().start.process == line.process)
      entries.back().lines.push_back(std::move(line));
  }
  return entries;
}

std::string ReadStartLogs(const System& os) {
  const std::string folder = os.workstation->CacheFolder();
  if (folder.empty()) return "";
  std::string old_log;
  std::string log;
  os.files->ReadSmallFile(folder + kOldStartLogName, kMaxLogBytes, &old_log);
  os.files->ReadSmallFile(folder + kStartLogName, kMaxLogBytes, &log);
  return std::string(WholeLines(old_log)) + std::string(WholeLines(log));
}

std::string HistoryText(const std::vector<HistoryEntry>& entries) {
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "%-29s  %-16s  %-21s  %6s  %8s  %-11s  %9s  %s\n", "TIME",
                "PROGRAM", "UPDATING", "COPIED", "PROBLEMS", "RESULT", "TOOK (ms)", "MESSAGE");
  out += line;
  for (const HistoryEntry* entry : Last(entries)) {
    // The message stays out of this call: it can be long, and snprintf would cut it at the end of
    // |line|.
    std::snprintf(
        line, sizeof line, "%-29s  %-16s  %-21s  %6s  %8s  %-11s  %9s  ", entry->start.time.c_str(),
        Or(entry->Value("program"), "(none)").c_str(), Updating(*entry).c_str(),
        Or(entry->Value("copied"), "-").c_str(), Or(entry->Value("problems"), "-").c_str(),
        Or(entry->Value("result"), "?").c_str(), Or(entry->Value("took-ms"), "?").c_str());
    out += line + entry->Value("message") + "\n";
  }
  if (entries.empty()) out += "(no start in the log)\n";
  return out;
}

std::string HistoryJson(const std::vector<HistoryEntry>& entries) {
  std::string out = "{\"starts\": [";
  bool first = true;
  for (const HistoryEntry* entry : Last(entries)) {
    out += first ? "{" : ", {";
    first = false;
    // The process goes in without quotes, so it has to be the text of a number.
    out +=
        "\"time\": " + JsonUtf8String(entry->start.time) + ", \"process\": " + entry->start.process;
    // Each key is written for every start, with an empty string where no line has it.
    for (const char* key : {"program", "folder", "updating", "from", "share", "config", "copied",
                            "problems", "his", "message", "result", "took-ms"})
      out += std::string(", \"") + key + "\": " + JsonUtf8String(entry->Value(key));
    out += ", \"lines\": [";
    for (size_t i = 0; i < entry->lines.size(); ++i) {
      const LogLine& line = entry->lines[i];
      // The end line gets no object of its own; Value has already looked through it for the keys
      // above.
      if (line.event == "end") continue;
      // The comma depends on what was last written, not on |i|: if the end line were at index 0,
      // the line at index 1 would still be the first in the list.
      out +=
          std::string(out.back() == '[' ? "" : ", ") + "{\"event\": " + JsonUtf8String(line.event);
      for (const auto& [key, value] : line.fields)
        out += ", " + JsonUtf8String(key) + ": " + JsonUtf8String(value);
      out += "}";
    }
    out += "]}";
  }
  return out + "]}\n";
}
