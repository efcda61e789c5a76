// Answers profile queries through the system's GetPrivateProfileStringA, the
// way the launcher reads its configuration: a buffer of 2048 characters.
//
//   profile_query.exe FOLDER QUERIES ANSWERS
// FOLDER is a full path ending in '\', to which the file names of the
// queries are appended (a bare name would be looked for in the Windows
// folder). The line formats are in profile_query_lines.h. Prints the ANSI
// code page, in which the answers of Unicode files come.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "profile_query_lines.h"

namespace {

std::string ReadValue(const ProfileQuery& query, const std::string& folder, const char* fallback) {
  char value[2048];
  const DWORD length = GetPrivateProfileStringA(query.section.c_str(), query.key.c_str(), fallback,
                                                value, sizeof value, (folder + query.file).c_str());
  return std::string(value, length);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::printf("%u\n", GetACP());
  std::ifstream queries(argv[2], std::ios::binary);
  std::ofstream answers(argv[3], std::ios::binary);
  std::string line;
  ProfileQuery query;
  while (std::getline(queries, line)) {
    if (!ParseQuery(line, &query)) return 2;
    // A missing key gives the default, so a value that follows the default
    // through two different defaults is the file's own.
    const std::string first = ReadValue(query, argv[1], "#A");
    const std::string second = ReadValue(query, argv[1], "#B");
    answers << AnswerLine(first == second, first);
  }
  return answers ? 0 : 1;
}
