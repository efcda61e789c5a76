// What one start did, gathered as it happens: the entry it adds to the
// start log and the status it leaves in the status folder. Costs the start
// two clock readings and some text until the program has been started.
#ifndef PYREL_LAUNCHER_START_JOURNAL_H_
#define PYREL_LAUNCHER_START_JOURNAL_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/run_report.h"
#include "common/status_file.h"
#include "launcher/start_event.h"
#include "os/workstation.h"

// The launcher's own version, as its version resource gives it.
extern const char kLauncherVersion[];

// At most this many copy and leftover lines in one entry; the rest are
// counted, so that one start cannot fill the log.
constexpr size_t kMaxJournalLines = 500;

class StartJournal : public RunReport {
 public:
  explicit StartJournal(Workstation& os);

  void TargetChosen(const LaunchContext& context, TargetChoice how) override;
  void ConfigurationChecked(const LaunchContext& context, bool exists) override;
  void LeftoversRemoved() override;
  void UpdateBegins(const LaunchContext& context, bool new_version_folder_exists) override;
  void OtherStartWaitEnds(const LaunchContext& context, int64_t waited_microseconds) override;
  void CopyDecided(const CopyDecision& decision) override;
  void HisDecided(const LaunchContext& context, HisOutcome outcome) override;
  void LeftoverRemoved(const std::string& name) override;
  void CopyFinished(const std::string& name, CopyEnd end, const SystemError& error) override;
  void CopiesFinished() override;
  void ShareDidNotAnswer(const LaunchContext& context, unsigned stall_limit_seconds) override;
  void MessageShown(const std::string& text) override;
  void ProgramStarted(const LaunchContext& context) override;

  // The progress window was on the screen for |microseconds|.
  void WindowShown(int64_t microseconds) { window_ = microseconds; }
  // Ends the journal: the times are taken up to here.
  void Close();
  // The start log's entry: one line a start where no file was looked at,
  // else a first line, one line a copy or leftover, and a last line. Each
  // line begins with its local time.
  std::string LogEntry() const;
  StartStatus Status() const;
  // What the start's event in the system's log tells.
  StartFacts Facts() const;
  // The new-version folder as fixed up, when this start reached it.
  const std::string& ReachedNewVersionFolder() const { return reached_folder_; }

 private:
  struct Line {
    int64_t at;  // steady clock
    std::string text;
  };

  void Mark(const char* phase);
  void Detail(const std::string& text);
  // |name| in the system's code page; |error_text| in UTF-8.
  void AddProblem(const char* reason, uint32_t error, const std::string& name,
                  const std::string& error_text = "");
  std::string LineAt(int64_t at, const std::string& text) const;
  std::string FirstLineFields() const;
  std::string LastLineFields() const;

  Workstation& os_;
  LocalTime start_time_;
  int64_t start_ = 0;
  int64_t end_ = 0;
  std::string machine_;
  std::string user_;
  unsigned process_id_ = 0;

  std::string program_folder_;
  std::string target_;
  bool config_checked_ = false;
  bool config_exists_ = false;
  bool updating_ = false;
  std::string new_version_folder_;
  bool update_began_ = false;
  bool reachable_ = false;
  unsigned silent_after_s_ = 0;  // the stall limit, once the share fell silent
  std::string reached_folder_;
  std::string his_;
  std::string message_;  // UTF-8
  bool started_ = false;
  int64_t window_ = 0;  // how long the progress window was up; 0: never

  std::map<std::string, CopyDecision> copying_;  // decided, not finished
  std::vector<Line> details_;
  size_t details_left_out_ = 0;
  uint32_t copied_ = 0;
  uint32_t waited_ms_ = 0;                 // for another start of the folder
  std::vector<std::string> copied_names_;  // UTF-8, the first kMaxJournalLines
  std::vector<StartProblem> problems_;
  std::vector<std::pair<const char*, int64_t>> phases_;  // name, when it ended
};

#endif  // PYREL_LAUNCHER_START_JOURNAL_H_
