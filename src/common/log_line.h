// A line of the start log: "TIME [PROCESS] EVENT key=value key=value ...",
// TIME as FormatLocalTime writes it. A value is printable UTF-8, written
// bare when it holds no blank and no double quote, else in double quotes
// with each double quote doubled.
#ifndef PYREL_COMMON_LOG_LINE_H_
#define PYREL_COMMON_LOG_LINE_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// " key=value" with |text| made printable and quoted where it must be.
std::string LogField(std::string_view key, std::string_view text);

struct LogLine {
  std::string time;
  std::string process;
  std::string event;
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of |key|, empty when the line has none.
  std::string Value(std::string_view key) const;
};

// False for a line the launcher would not have written.
bool ParseLogLine(std::string_view text, LogLine* line);

// |log| up to its last line end. A power cut in an append can leave the
// last line short, and a short line may still parse.
std::string_view WholeLines(std::string_view log);

#endif  // PYREL_COMMON_LOG_LINE_H_
