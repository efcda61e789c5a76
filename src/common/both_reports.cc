#include "common/both_reports.h"

void BothReports::TargetChosen(const LaunchContext& context, TargetChoice how) {
  first_.TargetChosen(context, how);
  second_.TargetChosen(context, how);
}

void BothReports::ConfigurationChecked(const LaunchContext& context, bool exists) {
  first_.ConfigurationChecked(context, exists);
  second_.ConfigurationChecked(context, exists);
}

void BothReports::LeftoversRemoved() {
  first_.LeftoversRemoved();
  second_.LeftoversRemoved();
}

void BothReports::UpdateBegins(const LaunchContext& context, bool new_version_folder_exists) {
  first_.UpdateBegins(context, new_version_folder_exists);
  second_.UpdateBegins(context, new_version_folder_exists);
}

void BothReports::OtherStartWaitBegins(const LaunchContext& context) {
  first_.OtherStartWaitBegins(context);
  second_.OtherStartWaitBegins(context);
}

void BothReports::OtherStartWaitEnds(const LaunchContext& context, int64_t waited_microseconds) {
  first_.OtherStartWaitEnds(context, waited_microseconds);
  second_.OtherStartWaitEnds(context, waited_microseconds);
}

void BothReports::CopiesAtMost(uint64_t files, uint64_t bytes) {
  first_.CopiesAtMost(files, bytes);
  second_.CopiesAtMost(files, bytes);
}

void BothReports::LandingPlanned(uint64_t most_to_stage, uint64_t free_bytes, bool whole) {
  first_.LandingPlanned(most_to_stage, free_bytes, whole);
  second_.LandingPlanned(most_to_stage, free_bytes, whole);
}

void BothReports::CopyDecided(const CopyDecision& decision) {
  first_.CopyDecided(decision);
  second_.CopyDecided(decision);
}

void BothReports::ShareDidNotAnswer(const LaunchContext& context, unsigned stall_limit_seconds) {
  first_.ShareDidNotAnswer(context, stall_limit_seconds);
  second_.ShareDidNotAnswer(context, stall_limit_seconds);
}

void BothReports::HisDecided(const LaunchContext& context, HisOutcome outcome) {
  first_.HisDecided(context, outcome);
  second_.HisDecided(context, outcome);
}

void BothReports::LeftoverRemoved(const std::string& name) {
  first_.LeftoverRemoved(name);
  second_.LeftoverRemoved(name);
}

void BothReports::CopyWritten(const std::string& name, uint64_t size) {
  first_.CopyWritten(name, size);
  second_.CopyWritten(name, size);
}

void BothReports::CopyFinished(const std::string& name, CopyEnd end, const SystemError& error) {
  first_.CopyFinished(name, end, error);
  second_.CopyFinished(name, end, error);
}

void BothReports::CopiesFinished() {
  first_.CopiesFinished();
  second_.CopiesFinished();
}

void BothReports::MessageShown(const std::string& text) {
  first_.MessageShown(text);
  second_.MessageShown(text);
}

void BothReports::ProgramStarting(const LaunchContext& context) {
  first_.ProgramStarting(context);
  second_.ProgramStarting(context);
}

void BothReports::ProgramStarted(const LaunchContext& context) {
  first_.ProgramStarted(context);
  second_.ProgramStarted(context);
}
