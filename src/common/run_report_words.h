// The words for what a run decided: a short code for scripts, logs and
// status files ("missing-locally"), and words for a person.
#ifndef PYREL_COMMON_RUN_REPORT_WORDS_H_
#define PYREL_COMMON_RUN_REPORT_WORDS_H_

#include "common/run_report.h"

// "copy", "leave" or "skip".
const char* CopyAction(CopyReason reason);
// Why a copy cannot be put in place now, in words.
const char* LandingText(CopyLanding landing);
// A short name for scripts ("missing-locally") and the reason in words.
const char* ReasonCode(CopyReason reason);
const char* ReasonWords(CopyReason reason);
// "not-read", "read" or "record".
const char* VersionOriginCode(VersionOrigin origin);
// "lands" or why a copy cannot be put in place now ("being-written",
// "folder-in-the-way", "in-use"), or "replaces-launcher".
const char* LandingCode(CopyLanding landing);
// "not-tested", "differs", or where "identical" came from: "compared" or
// "record"; and that origin in words.
const char* SamenessCode(Sameness sameness);
const char* SamenessText(Sameness sameness);
const char* HisOutcomeCode(HisOutcome outcome);
const char* HisOutcomeText(HisOutcome outcome);
// "copied", "being-written" or "failed".
const char* CopyEndCode(CopyEnd end);

#endif  // PYREL_COMMON_RUN_REPORT_WORDS_H_
