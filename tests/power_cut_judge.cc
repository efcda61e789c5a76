// Tells the power-cut explorer what the launcher's own readers make of a
// file a cut left: the code that decides whether a later start trusts it,
// not a copy of its format check. One query a line on standard input, tab
// separated, one answer a line on standard output:
//
//   record FILE PROGRAM_FOLDER NEW_VERSION_FOLDER
//                  ->  trusted VERSIONS PAIRS (the entries read) | rejected
//   status FILE                                    ->  trusted | rejected
//   log FILE       ->  accepted N...: the lines (from 0) the reader takes
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/log_line.h"
#include "common/status_file.h"
#include "updater/version_record.h"

namespace {

struct CountedEntries : RecordEntries {
  void Version(const RecordedVersion&) override { ++versions; }
  void Pair(const RecordedPair&) override { ++pairs; }
  void Copy(const RecordedCopy&) override { ++pairs; }  // a pair proven by its digest
  int versions = 0;
  int pairs = 0;
};

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string RecordAnswer(const std::vector<std::string>& query) {
  if (query.size() != 4) return "bad query";
  CountedEntries entries;
  int64_t written_at = 0;
  if (!ReadRecord(Contents(query[1]), query[2], query[3], entries, &written_at)) return "rejected";
  return "trusted " + std::to_string(entries.versions) + ' ' + std::to_string(entries.pairs);
}

std::string StatusAnswer(const std::vector<std::string>& query) {
  StartStatus status;
  return query.size() == 2 && ParseStatus(Contents(query[1]), &status) ? "trusted" : "rejected";
}

// Lines taken and split as the history report takes and splits them.
std::string LogAnswer(const std::vector<std::string>& query) {
  if (query.size() != 2) return "bad query";
  const std::string bytes = Contents(query[1]);
  std::string_view log = WholeLines(bytes);
  std::string answer = "accepted";
  for (int index = 0; !log.empty(); ++index) {
    const size_t end = log.find('\n');
    LogLine line;
    if (ParseLogLine(log.substr(0, end), &line)) answer += ' ' + std::to_string(index);
    log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
  }
  return answer;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::vector<std::string> query = Fields(line);
    const std::string kind = query.empty() ? "" : query[0];
    if (kind == "record")
      std::cout << RecordAnswer(query) << '\n';
    else if (kind == "status")
      std::cout << StatusAnswer(query) << '\n';
    else if (kind == "log")
      std::cout << LogAnswer(query) << '\n';
    else
      std::cout << "bad query\n";
    std::cout.flush();
  }
  return 0;
}
