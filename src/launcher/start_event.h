// The event a start leaves in the system's own log, for the tools that
// watch a fleet: at most one a start, written once the program has been
// started, as the status file is. A start with a problem writes the kind of
// its worst one; a start that only copied writes what it copied; a start
// with nothing to do writes none.
#ifndef PYREL_LAUNCHER_START_EVENT_H_
#define PYREL_LAUNCHER_START_EVENT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status_file.h"
#include "os/system_log.h"

// From the least to the worst: the worst a start had names its event.
enum class StartEventKind {
  kCopied,
  kCouldNotLand,  // in use, or a folder in the way
  kBeingWritten,  // on the share, before or while it was read
  kShareSilent,   // the new-version folder stopped answering
  kCopyFailed,    // a system call failed
  kMessageShown,  // the user was shown an error message
};

struct StartEventRow {
  StartEventKind kind;
  // Fixed: filters and subscriptions name them, and the message table in
  // the Windows executable (launcher_events.mc) holds one sentence each.
  uint32_t id;
  EventSeverity severity;
};

extern const StartEventRow kStartEventRows[6];

const StartEventRow& RowOf(StartEventKind kind);

// A file that did not arrive, with the system's words for a failure.
struct StartProblem : StatusProblem {
  std::string error_text;
};

// What the start's journal gathered, in UTF-8.
struct StartFacts {
  std::string folder;   // the program folder
  std::string program;  // the target
  std::string from;     // the new-version folder, empty when not updating
  std::string user;
  std::string message;  // the error message shown, if one was
  uint32_t copied = 0;
  std::vector<std::string> copied_names;  // the first of them
  std::vector<StartProblem> problems;
};

// Each value at most this many bytes, and the files' string at most
// kMaxEventFilesBytes: the rest of the files is counted.
constexpr size_t kMaxEventValue = 260;
constexpr size_t kMaxEventFilesBytes = 2048;

struct StartEvent {
  StartEventKind kind;
  // Each readable alone, as Windows shows them for a source it does not
  // know: folder=, program=, from=, what the start did, and its files.
  std::vector<std::string> strings;
};

std::optional<StartEvent> EventOf(const StartFacts& facts);

// Writes the start's event, if it has one.
void WriteStartEvent(SystemLog& log, const StartFacts& facts);

#endif  // PYREL_LAUNCHER_START_EVENT_H_
