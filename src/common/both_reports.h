// Two listeners to one run.
#ifndef PYREL_COMMON_BOTH_REPORTS_H_
#define PYREL_COMMON_BOTH_REPORTS_H_

#include "common/run_report.h"

// Tells |first| each event, then |second|.
class BothReports : public RunReport {
 public:
  BothReports(RunReport& first, RunReport& second) : first_(first), second_(second) {}

  void TargetChosen(const LaunchContext& context, TargetChoice how) override;
  void ConfigurationChecked(const LaunchContext& context, bool exists) override;
  void LeftoversRemoved() override;
  void UpdateBegins(const LaunchContext& context, bool new_version_folder_exists) override;
  void OtherStartWaitBegins(const LaunchContext& context) override;
  void OtherStartWaitEnds(const LaunchContext& context, int64_t waited_microseconds) override;
  void CopiesAtMost(uint64_t files, uint64_t bytes) override;
  void LandingPlanned(uint64_t most_to_stage, uint64_t free_bytes, bool whole) override;
  void CopyDecided(const CopyDecision& decision) override;
  void ShareDidNotAnswer(const LaunchContext& context, unsigned stall_limit_seconds) override;
  void HisDecided(const LaunchContext& context, HisOutcome outcome) override;
  void LeftoverRemoved(const std::string& name) override;
  void CopyWritten(const std::string& name, uint64_t size) override;
  void CopyFinished(const std::string& name, CopyEnd end, const SystemError& error) override;
  void CopiesFinished() override;
  void MessageShown(const std::string& text) override;
  void ProgramStarting(const LaunchContext& context) override;
  void ProgramStarted(const LaunchContext& context) override;

 private:
  RunReport& first_;
  RunReport& second_;
};

#endif  // PYREL_COMMON_BOTH_REPORTS_H_
