#include "check/fleet_report.h"

#include <algorithm>
#include <tuple>

#include "check/quantity_text.h"
#include "check/report_writers.h"
#include "common/local_time.h"
#include "common/printable_text.h"
#include "os/cp1251.h"
#include "os/file_system.h"
#include "os/utf8.h"

namespace {

// Columns wider than this are cut: one long name must not push the rest
// of the table off the screen.
constexpr size_t kMaxColumn = 32;
// Problems named in a row; the rest are counted.
constexpr size_t kProblemsShown = 3;

bool IsStatusFileName(const std::string& name) {
  // The sizeof counts the terminating zero, hence the - 1. A name that is nothing but the
  // extension is refused.
  return name.size() > sizeof kStatusFileExtension - 1 && name.ends_with(kStatusFileExtension);
}

// A listed name for the terminal.
std::string ShownName(const std::string& name) {
  return Printable(SystemNameToUtf8(name));
}

void Sort(std::vector<FleetRow>& rows) {
  auto key = [](const FleetRow& row) {
    // False sorts before true, so rows with problems lead and, among equals there, the stale come
    // first. Machine, program and folder then give a steady order between runs, whatever order the
    // folder was listed in.
    return std::make_tuple(row.status.UpToDate(), !row.stale, row.status.machine,
                           row.status.program, row.status.folder);
  };
  std::sort(rows.begin(), rows.end(),
            [&](const FleetRow& a, const FleetRow& b) { return key(a) < key(b); });
}

// Characters, not bytes: the values are UTF-8.
size_t Width(const std::string& text) {
  size_t width = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: a two-byte Cyrillic
  // letter adds 1.
  for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

// Keeps width - 1 characters and spends the last place on the "~" mark: at width 32, a
// 40-character name becomes 31 characters and "~". The cut falls between characters, never inside
// one.
std::string Cut(const std::string& text, size_t width) {
  if (Width(text) <= width) return text;
  size_t end = 0;
  for (size_t shown = 0; shown + 1 < width; ++shown) {
    char32_t code;
    // At least one byte is taken each time, so the position moves on even if nothing was decoded.
    end += std::max<size_t>(1, DecodeUtf8(text, end, &code));
  }
  return text.substr(0, end) + "~";
}

// Shows the two largest units, rounded down: 93784 seconds are 1563 minutes, which gives "1d 2h",
// while 1439 minutes give "23h 59m". A negative age, from a clock ahead of this one, is shown as
// its positive size after "ahead".
std::string Age(int64_t seconds) {
  if (seconds < 0) return "ahead " + Age(-seconds);
  const int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + "m";
  if (minutes < 24 * 60)
    return std::to_string(minutes / 60) + "h " + std::to_string(minutes % 60) + "m";
  return std::to_string(minutes / (24 * 60)) + "d " + std::to_string(minutes / 60 % 24) + "h";
}

std::string ProblemText(const StatusProblem& problem) {
  std::string text = problem.reason;
  // Only a "failed" problem shows its error number in the text; the JSON gives the number for
  // every reason.
  if (problem.reason == "failed") text += " (error " + std::to_string(problem.error) + ")";
  return text + " " + problem.name;
}

std::string State(const StartStatus& status) {
  if (status.UpToDate()) return "up to date";
  const size_t count = status.problems.size() + status.more_problems;
  std::string text = Counted(count, "file") + " not landed: ";
  for (size_t i = 0; i < status.problems.size() && i < kProblemsShown; ++i)
    text += (i ? "; " : "") + ProblemText(status.problems[i]);
  if (count > kProblemsShown) text += "; and " + std::to_string(count - kProblemsShown) + " more";
  return text;
}

const char* Flag(const FleetRow& row) {
  // A problem outranks staleness: a row with both shows PROBLEM, though Stale() still counts it.
  if (!row.status.UpToDate()) return "PROBLEM";
  return row.stale ? "STALE" : "ok";
}

std::string Table(const std::vector<std::vector<std::string>>& cells) {
  std::vector<size_t> widths;
  for (const auto& row : cells) {
    widths.resize(std::max(widths.size(), row.size()));
    // The last column is left out of the measuring, because it is neither padded nor cut and may
    // run as long as it needs.
    for (size_t i = 0; i + 1 < row.size(); ++i)
      widths[i] = std::max(widths[i], std::min(Width(row[i]), kMaxColumn));
  }
  std::string out;
  for (const auto& row : cells) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i + 1 == row.size()) {
        line += row[i];
        break;
      }
      const std::string cell = Cut(row[i], kMaxColumn);
      // The width is at least that of the cut cell, as both are held to kMaxColumn, so the
      // unsigned subtraction cannot wrap. In a column 8 wide, a 5-character cell gets 3 + 2
      // spaces.
      line += cell + std::string(widths[i] - Width(cell) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string Quoted(const std::string& utf8) {
  return JsonUtf8String(utf8);
}

}  // namespace

size_t FleetResult::WithProblems() const {
  // Unreadable files have no row, so they add nothing here and do not change the exit status.
  return std::count_if(rows.begin(), rows.end(),
                       [](const FleetRow& row) { return !row.status.UpToDate(); });
}

size_t FleetResult::Stale() const {
  return std::count_if(rows.begin(), rows.end(), [](const FleetRow& row) { return row.stale; });
}

FleetResult ReadFleet(FileSystem& os, const std::string& folder, int64_t now) {
  FleetResult fleet;
  fleet.folder = folder;
  size_t read = 0;
  const FolderEntries listing = os.ListFolder(folder);
  for (const DirEntry& entry : listing) {
    const std::string name(listing.Name(entry));
    if ((entry.attributes & kAttrDirectory) || !IsStatusFileName(name)) continue;
    if (read == kMaxFleetFiles) {
      ++fleet.files_left_out;
      continue;
    }
    ++read;
    std::string bytes;
    FleetRow row;
    row.file = name;
    if (entry.size > kMaxStatusBytes) {
      fleet.unreadable.emplace_back(name, "larger than " + SizeText(kMaxStatusBytes));
      continue;
    }
    if (!os.ReadSmallFile(folder + name, kMaxStatusBytes, &bytes)) {
      fleet.unreadable.emplace_back(name, "cannot be read");
      continue;
    }
    int64_t moment = 0;
    if (!ParseStatus(bytes, &row.status) || !ParseLocalTime(row.status.time, &moment)) {
      fleet.unreadable.emplace_back(name, "not a status file");
      continue;
    }
    row.age_seconds = now - moment;
    row.stale = row.age_seconds > kStaleSeconds;
    fleet.rows.push_back(std::move(row));
  }
  Sort(fleet.rows);
  return fleet;
}

std::string FleetText(const FleetResult& fleet) {
  std::string out = "Status folder: " + ShownName(fleet.folder) + "\n";
  out += Counted(fleet.rows.size(), "workstation program") + ", " +
         std::to_string(fleet.WithProblems()) + " with problems, " + std::to_string(fleet.Stale()) +
         " not seen for more than a day\n";
  if (!fleet.rows.empty()) {
    std::vector<std::vector<std::string>> cells = {
        {"", "MACHINE", "USER", "PROGRAM", "LAST START", "AGE", "LAUNCHER", "STATE"}};
    for (const FleetRow& row : fleet.rows) {
      const StartStatus& status = row.status;
      cells.push_back({Flag(row), status.machine, status.user, status.program,
                       status.time.substr(0, 16) + status.time.substr(23), Age(row.age_seconds),
                       status.launcher, State(status)});
    }
    out += Table(cells);
  }
  for (const auto& [name, why] : fleet.unreadable)
    out += "Not read: " + ShownName(name) + ": " + why + "\n";
  if (fleet.files_left_out > 0)
    out += "Not read: " + Counted(fleet.files_left_out, "file") + " past the first " +
           std::to_string(kMaxFleetFiles) + "\n";
  return out;
}

std::string FleetJson(const FleetResult& fleet) {
  std::string out = "{\"folder\": " + JsonString(fleet.folder) + ", \"workstations\": [";
  for (size_t i = 0; i < fleet.rows.size(); ++i) {
    const FleetRow& row = fleet.rows[i];
    const StartStatus& status = row.status;
    out += i ? ", {" : "{";
    // File and folder names are system text and go through JsonString, which converts them; the
    // values from the status are UTF-8 already and go through Quoted.
    out += "\"file\": " + JsonString(row.file);
    out += ", \"machine\": " + Quoted(status.machine) + ", \"user\": " + Quoted(status.user);
    out += ", \"program\": " + Quoted(status.program) + ", \"folder\": " + Quoted(status.folder);
    out += ", \"time\": " + Quoted(status.time) +
           ", \"age_seconds\": " + std::to_string(row.age_seconds) +
           ", \"stale\": " + (row.stale ? "true" : "false");
    out += ", \"launcher\": " + Quoted(status.launcher) +
           ", \"copied\": " + std::to_string(status.copied) +
           ", \"took_ms\": " + std::to_string(status.took_ms);
    out += std::string(", \"up_to_date\": ") + (status.UpToDate() ? "true" : "false");
    out += ", \"problems\": [";
    for (size_t p = 0; p < status.problems.size(); ++p) {
      const StatusProblem& problem = status.problems[p];
      out += std::string(p ? ", " : "") + "{\"reason\": " + Quoted(problem.reason) +
             ", \"error\": " + std::to_string(problem.error) +
             ", \"name\": " + Quoted(problem.name) + "}";
    }
    out += "], \"more_problems\": " + std::to_string(status.more_problems) + "}";
  }
  out += "], \"unreadable\": [";
  for (size_t i = 0; i < fleet.unreadable.size(); ++i)
    out += std::string(i ? ", " : "") + "{\"file\": " + JsonString(fleet.unreadable[i].first) +
           ", \"why\": " + Quoted(fleet.unreadable[i].second) + "}";
  out += "], \"files_left_out\": " + std::to_string(fleet.files_left_out) +
         ", \"with_problems\": " + std::to_string(fleet.WithProblems()) +
         ", \"stale\": " + std::to_string(fleet.Stale()) + "}\n";
  return out;
}
