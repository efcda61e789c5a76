/*
 * Sorts copy decisions into yes-or-no answers and provides the shared silent report.
 */
#include "common/run_report.h"

bool IsCopied(CopyReason reason) {
  switch (reason) {
    case CopyReason::kMissingLocally:
    case CopyReason::kNoSourceVersion:
    case CopyReason::kNoLocalVersion:
    case CopyReason::kVersionsDiffer:
      return true;
    // A reason added later counts as not copied until it is listed above.
    default:
      return false;
  }
}

bool IsIdentical(Sameness sameness) {
  return sameness == Sameness::kCompared || sameness == Sameness::kRecord;
}

bool CopiedNow(const CopyDecision& decision) {
  return IsCopied(decision.reason) && !IsIdentical(decision.sameness) &&
         (decision.landing == CopyLanding::kLands ||
          decision.landing == CopyLanding::kReplacesLauncher);
}

RunReport& SilentReport() {
  // Created at the first call; every caller gets the same object.
  static RunReport silent;
  return silent;
}
