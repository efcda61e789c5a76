// Answers profile queries with the reader the Linux build uses, for the
// comparison with profile_query.exe. The line formats are in
// profile_query_lines.h.
//
//   profile_answers FOLDER QUERIES ANSWERS
#include <fstream>
#include <iterator>
#include <string>

#include "os/profile_reader.h"
#include "profile_query_lines.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream queries(argv[2], std::ios::binary);
  std::ofstream answers(argv[3], std::ios::binary);
  const std::string folder = argv[1];
  std::string line;
  ProfileQuery query;
  while (std::getline(queries, line)) {
    if (!ParseQuery(line, &query)) return 2;
    std::ifstream file(folder + query.file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::string value;
    const bool found = FindProfileValue(text, query.section, query.key, &value);
    answers << AnswerLine(found, value);
  }
  return answers ? 0 : 1;
}
