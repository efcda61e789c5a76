// The status file a start leaves in the new-version folder's Pyrel-Status
// folder: what the administrator's fleet report reads. Users write these
// files, so the reader takes nothing on trust: one line a field, in a
// fixed order, each bounded, printable UTF-8 only, the whole at most
// kMaxStatusBytes; anything else is not a status file.
//
//   Pyrel-Status 1
//   machine WS-042
//   user ivan
//   time 2026-12-17 08:02:13.412 +0200
//   launcher 5.0.1.0
//   folder C:\Suite\Vestinel\  (the program folder)
//   program Vestinel.exe
//   copied 3
//   took-ms 18
//   waited-ms 950  (only where it waited for another start of the folder)
//   problem in-use Report.dll
//   problem failed 5 Data.bin
//   more-problems 2
#ifndef PYREL_COMMON_STATUS_FILE_H_
#define PYREL_COMMON_STATUS_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kMaxStatusBytes = 4096;
// Longest value of a field, and of a problem's file name, in bytes.
constexpr size_t kMaxStatusValue = 260;
constexpr char kStatusFolderName[] = "Pyrel-Status";
constexpr char kStatusFileExtension[] = ".status";

// A file that did not arrive: why, in the words of the start log
// ("in-use", "folder-in-the-way", "being-written", "failed", ...), and for
// "failed" the system's error number.
struct StatusProblem {
  std::string reason;
  uint32_t error = 0;
  std::string name;

  bool operator==(const StatusProblem&) const = default;
};

struct StartStatus {
  std::string machine;
  std::string user;
  std::string time;  // as FormatLocalTime writes it
  std::string launcher;
  std::string folder;
  std::string program;
  uint32_t copied = 0;
  uint32_t took_ms = 0;
  // How long it waited for another start updating the folder; 0 for none.
  uint32_t waited_ms = 0;
  std::vector<StatusProblem> problems;
  uint32_t more_problems = 0;  // what did not fit in the file

  bool UpToDate() const { return problems.empty() && more_problems == 0; }
  bool operator==(const StartStatus&) const = default;
};

// At most kMaxStatusBytes: values made printable and cut to
// kMaxStatusValue, the problems that do not fit counted in more_problems.
std::string SerialiseStatus(const StartStatus& status);

// False for anything SerialiseStatus would not have written.
bool ParseStatus(std::string_view bytes, StartStatus* status);

// The file of one workstation's program folder: the machine and the
// program in the name for the administrator, a hash of the folder so that
// two installations on one machine keep a file each.
std::string StatusFileName(const std::string& machine, const std::string& program,
                           const std::string& folder);

// A word of the status vocabulary: lower-case ASCII letters and '-'.
bool IsStatusWord(std::string_view text);

#endif  // PYREL_COMMON_STATUS_FILE_H_
