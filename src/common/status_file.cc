#include "common/status_file.h"

#include <algorithm>
#include <cstdio>

#include "common/local_time.h"
#include "common/printable_text.h"

namespace {

constexpr char kMagic[] = "Pyrel-Status 1";
constexpr char kMoreProblems[] = "more-problems";
constexpr char kWaited[] = "waited-ms";
constexpr size_t kMaxWord = 32;
// The most that a "more-problems" line takes.
constexpr size_t kMoreLineBytes = sizeof kMoreProblems + 11;

// |text| made printable and cut to kMaxStatusValue bytes, at a character's
// boundary.
std::string Bounded(const std::string& text) {
  // Cut after Printable, so the limit holds for the bytes written even if that call changes the
  // length.
  std::string value = Printable(text);
  if (value.size() <= kMaxStatusValue) return value;
  // value[end] is the first byte to go. Stepping back while it is a UTF-8 continuation byte stops
  // at the character's lead byte: a two-byte character at 259 and 260 is dropped whole, leaving
  // 259 bytes.
  size_t end = kMaxStatusValue;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  value.resize(end);
  return value;
}

std::string ProblemLine(const StatusProblem& problem) {
  // The reason goes out as it stands, so the caller must give a word that IsStatusWord accepts, or
  // ParseStatus refuses the file.
  std::string line = "problem " + problem.reason + " ";
  if (problem.reason == "failed") line += std::to_string(problem.error) + " ";
  return line + Bounded(problem.name) + "\n";
}

// A decimal number as SerialiseStatus writes it: no sign, no leading zero.
bool ParseNumber(std::string_view text, uint32_t* value) {
  // Ten digits at most keep the 64-bit sum from overflowing before the range check: 4294967295
  // passes, 4294967296 does not. "0" is accepted, "007" is not.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

bool IsValue(std::string_view text) {
  return text.size() <= kMaxStatusValue && IsPrintable(text);
}

// The lines of |bytes|, each ended by '\n'; false when the last is not.
bool SplitLines(std::string_view bytes, std::vector<std::string_view>* lines) {
  // The views point into |bytes|, which must outlive them. Empty input gives true and no lines;
  // ParseStatus refuses it by its line count.
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) return false;
    lines->push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return true;
}

// "KEY VALUE" with this key: the value.
bool Field(std::string_view line, std::string_view key, std::string_view* value) {
  // The size test comes first so that line[key.size()] exists. "user " gives an empty value,
  // "user" alone gives false.
  if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ' ') return false;
  *value = line.substr(key.size() + 1);
  return true;
}

bool TextField(std::string_view line, std::string_view key, std::string* value) {
  std::string_view text;
  if (!Field(line, key, &text) || !IsValue(text)) return false;
  *value = text;
  return true;
}

bool NumberField(std::string_view line, std::string_view key, uint32_t* value) {
  std::string_view text;
  return Field(line, key, &text) && ParseNumber(text, value);
}

bool ParseProblem(std::string_view line, StatusProblem* problem) {
  std::string_view rest;
  if (!Field(line, "problem", &rest)) return false;
  // Only the blanks after the reason and the error number separate; later ones belong to the name.
  // "failed 5 My data.bin" gives error 5 and "My data.bin".
  size_t space = rest.find(' ');
  if (space == std::string_view::npos || !IsStatusWord(rest.substr(0, space))) return false;
  problem->reason = rest.substr(0, space);
  rest.remove_prefix(space + 1);
  if (problem->reason == "failed") {
    space = rest.find(' ');
    if (space == std::string_view::npos || !ParseNumber(rest.substr(0, space), &problem->error))
      return false;
    rest.remove_prefix(space + 1);
  }
  if (rest.empty() || !IsValue(rest)) return false;
  problem->name = rest;
  return true;
}

// The 32-bit FNV-1a hash, wrapping on overflow. The cast makes bytes above 0x7F count the same
// whether char is signed or not; another result would give the same folder a new file name.
uint32_t Fnv1a(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

// Letters, digits and '-' of |text|; '_' for anything else, at most 64.
std::string FileNamePart(const std::string& text) {
  std::string part;
  // Works on bytes, so a character of two bytes becomes two '_'.
  for (char c : text.substr(0, 64)) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    part += plain ? c : '_';
  }
  return part;
}

}  // namespace

bool IsStatusWord(std::string_view text) {
  if (text.empty() || text.size() > kMaxWord) return false;
  for (char c : text) {
    if ((c < 'a' || c > 'z') && c != '-') return false;
  }
  return true;
}

std::string SerialiseStatus(const StartStatus& status) {
  std::string out = std::string(kMagic) + "\n";
  out += "machine " + Bounded(status.machine) + "\n";
  out += "user " + Bounded(status.user) + "\n";
  out += "time " + Bounded(status.time) + "\n";
  out += "launcher " + Bounded(status.launcher) + "\n";
  out += "folder " + Bounded(status.folder) + "\n";
  out += "program " + Bounded(status.program) + "\n";
  out += "copied " + std::to_string(status.copied) + "\n";
  out += "took-ms " + std::to_string(status.took_ms) + "\n";
  if (status.waited_ms > 0)
    out += std::string(kWaited) + " " + std::to_string(status.waited_ms) + "\n";
  // The problems keep their order: once one does not fit, the rest are
  // counted.
  uint64_t more = status.more_problems;
  bool full = false;
  for (const StatusProblem& problem : status.problems) {
    const std::string line = ProblemLine(problem);
    full = full || out.size() + line.size() + kMoreLineBytes > kMaxStatusBytes;
    if (full)
      ++more;
    else
      out += line;
  }
  if (more > 0)
    out += std::string(kMoreProblems) + " " + std::to_string(std::min<uint64_t>(more, UINT32_MAX)) +
           "\n";
  return out;
}

bool ParseStatus(std::string_view bytes, StartStatus* status) {
  std::vector<std::string_view> lines;
  if (bytes.size() > kMaxStatusBytes || !SplitLines(bytes, &lines) || lines.size() < 9)
    return false;
  StartStatus parsed;
  int64_t moment;
  if (lines[0] != kMagic || !TextField(lines[1], "machine", &parsed.machine) ||
      !TextField(lines[2], "user", &parsed.user) || !TextField(lines[3], "time", &parsed.time) ||
      !ParseLocalTime(parsed.time, &moment) || !TextField(lines[4], "launcher", &parsed.launcher) ||
      !TextField(lines[5], "folder", &parsed.folder) ||
      !TextField(lines[6], "program", &parsed.program) ||
      !NumberField(lines[7], "copied", &parsed.copied) ||
      !NumberField(lines[8], "took-ms", &parsed.took_ms))
    return false;
  size_t at = 9;
  if (at < lines.size() && lines[at].starts_with(kWaited)) {
    if (!NumberField(lines[at], kWaited, &parsed.waited_ms) || parsed.waited_ms == 0) return false;
    ++at;
  }
  for (; at < lines.size() && lines[at].starts_with("problem "); ++at) {
    StatusProblem problem;
    if (!ParseProblem(lines[at], &problem)) return false;
    parsed.problems.push_back(problem);
  }
  if (at < lines.size()) {
    if (!NumberField(lines[at], kMoreProblems, &parsed.more_problems) || parsed.more_problems == 0)
      return false;
    ++at;
  }
  if (at != lines.size()) return false;
  *status = std::move(parsed);
  return true;
}

std::string StatusFileName(const std::string& machine, const std::string& program,
                           const std::string& folder) {
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08x", Fnv1a(folder));
  // Drops the last four characters, whatever they are: "Vestinel.exe" on WS-042 gives
  // "WS-042_Vestinel_", eight hexadecimal digits and the extension.
  const std::string stem = program.size() > 4 ? program.substr(0, program.size() - 4) : program;
  return FileNamePart(machine) + "_" + FileNamePart(stem) + "_" + hash + kStatusFileExtension;
}
