#include "common/run_report.h"

bool IsCopied(CopyReason reason) {
  switch (reason) {
    case CopyReason::kMissingLocally:
    case CopyReason::kNoSourceVersion:
    case CopyReason::kNoLocalVersion:
    case CopyReason::kVersionsDiffer:
      return true;
    default:
      return false;
  }
}

RunReport& SilentReport() {
  static RunReport silent;
  return silent;
}
