// The records the starts of a program folder leave for every user of it,
// held in memory.
#ifndef PYREL_TESTS_FAKE_SHARED_RECORDS_H_
#define PYREL_TESTS_FAKE_SHARED_RECORDS_H_

#include <map>
#include <string>

#include "os/shared_records.h"

struct FakeSharedRecords : SharedRecords {
  bool Read(const std::string& program_folder, size_t limit, std::string* bytes) override {
    const auto found = records.find(program_folder);
    if (found == records.end() || found->second.size() > limit) return false;
    *bytes = found->second;
    return true;
  }
  bool Write(const std::string& program_folder, std::string_view bytes) override {
    records[program_folder] = bytes;
    return true;
  }
  std::map<std::string, std::string> records;
};

#endif  // PYREL_TESTS_FAKE_SHARED_RECORDS_H_
