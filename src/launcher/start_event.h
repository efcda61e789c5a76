// The events a start leaves in the system's own log, for the tools that
// watch a fleet, written once the program has been started, as the status
// file is. A start with a problem writes one event of the kind of its worst
// one; a start that copied something writes one information event as well,
// so that a collector that picks only those sees every release arrive; a
// start with nothing to do writes none.
#ifndef PYREL_LAUNCHER_START_EVENT_H_
#define PYREL_LAUNCHER_START_EVENT_H_

#include <cstdint>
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

// The worst problem's event first, then the copies' event.
std::vector<StartEvent> EventsOf(const StartFacts& facts);

// Writes the start's events, if it has any.
void WriteStartEvent(SystemLog& log, const StartFacts& facts);

#endif  // PYREL_LAUNCHER_START_EVENT_H_
