// Pyrel-Check --history: this workstation's last starts, from the start
// log in the user's cache folder.
#ifndef PYREL_CHECK_HISTORY_REPORT_H_
#define PYREL_CHECK_HISTORY_REPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/log_line.h"

struct System;

// Starts shown.
constexpr size_t kHistoryStarts = 20;

// One start: its first line's fields, then those of its other lines.
struct HistoryEntry {
  LogLine start;
  std::vector<LogLine> lines;  // copies, leftovers and the last line

  // |key| from the first line, else from the last that has it.
  std::string Value(std::string_view key) const;
};

// Lines the launcher would not have written are passed over.
std::vector<HistoryEntry> ParseHistory(std::string_view log);

// The old log and the log of the user's cache folder, oldest first; empty
// when there is none.
std::string ReadStartLogs(const System& os);

std::string HistoryText(const std::vector<HistoryEntry>& entries);
std::string HistoryJson(const std::vector<HistoryEntry>& entries);

#endif  // PYREL_CHECK_HISTORY_REPORT_H_
