/*
 * Turns the enum values of a run report into fixed codes and words. For four of the enums a
 * constexpr table holds one row a value; the overloads of RowOf pick the table by the argument's
 * type, RowIn searches it, and the public functions take one column of the row found.
 * VersionOrigin and CopyEnd have codes alone and go through a switch instead. What comes back is a
 * string literal, so a caller may keep the pointer and must not free it.
 */
#include "common/run_report_words.h"

namespace {

struct ReasonRow {
  // RowIn takes the type of its second parameter from this member, so a row type used with it
  // needs a member called key.
  CopyReason key;
  const char* action;
  const char* code;
  const char* text;
};

// Rows are found by key, not by position, so their order is free but for the first, which RowIn
// falls back on.
constexpr ReasonRow kReasons[] = {
    {CopyReason::kSkippedFolder, "skip", "folder", "a folder"},
    {CopyReason::kSkippedEmpty, "skip", "empty", "empty"},
    {CopyReason::kSkippedExtension, "skip", "excluded-extension", "ini file or archive"},
    {CopyReason::kMissingLocally, "copy", "missing-locally", "missing in the program folder"},
    {CopyReason::kLocalReadOnly, "leave", "local-read-only", "the local file is read-only"},
    {CopyReason::kNoSourceVersion, "copy", "no-source-version",
     "no version in the new-version folder"},
    {CopyReason::kNoLocalVersion, "copy", "no-local-version", "no version locally"},
    {CopyReason::kVersionsDiffer, "copy", "versions-differ", "versions differ"},
    {CopyReason::kVersionsEqual, "leave", "versions-equal", "versions equal"},
};

// A value's code in the JSON report and its words in the text report.
template <typename Key>
struct CodedRow {
  Key key;
  const char* code;
  const char* text;
};
using HisRow = CodedRow<HisOutcome>;
using LandingRow = CodedRow<CopyLanding>;
using SamenessRow = CodedRow<Sameness>;

// The two values that do not mean "identical" have empty words, not null: a text report can append
// them unchecked.
constexpr SamenessRow kSameness[] = {
    {Sameness::kNotTested, "not-tested", ""},
    {Sameness::kDiffers, "differs", ""},
    {Sameness::kCompared, "compared", "already identical, found by comparing both files whole"},
    {Sameness::kRecord, "record",
     "already identical, as an earlier start found both files, neither changed since"},
};

constexpr HisRow kHisOutcomes[] = {
    {HisOutcome::kNoHisConfig, "no-his-config", "no HIS.config in the program folder"},
    {HisOutcome::kSwitchOff, "switch-off", "HIS_CODES is not 1"},
    {HisOutcome::kHisBuildMissing, "his-build-missing", "the HIS build is missing"},
    {HisOutcome::kTargetMissing, "target-missing", "the target is missing"},
    {HisOutcome::kTargetReadOnly, "target-read-only", "the target is read-only"},
    {HisOutcome::kSwapped, "swapped", "the HIS build would take the target's place"},
};

constexpr LandingRow kLandings[] = {
    {CopyLanding::kLands, "lands", ""},
    {CopyLanding::kBeingWritten, "being-written", "being written on the share: not copied now"},
    {CopyLanding::kFolderInTheWay, "folder-in-the-way", "cannot land, a folder has this name"},
    {CopyLanding::kInUse, "in-use", "in use, not replaceable now"},
    {CopyLanding::kReplacesLauncher, "replaces-launcher",
     "replaces the running launcher, which serves this start to its end"},
};

// The row of |key|. Every value of the enums has one; the first row
// answers only a value outside them.
template <typename Row, size_t N>
const Row& RowIn(const Row (&rows)[N], decltype(Row::key) key) {
  for (const Row& row : rows) {
    if (row.key == key) return row;
  }
  // Keeps the returned reference valid when no key matched: a CopyLanding without a row would read
  // "lands".
  return rows[0];
}

// One overload an enum. A further enum with a table needs its own here before the functions below
// can look it up.
const ReasonRow& RowOf(CopyReason reason) {
  return RowIn(kReasons, reason);
}
const LandingRow& RowOf(CopyLanding landing) {
  return RowIn(kLandings, landing);
}
const SamenessRow& RowOf(Sameness sameness) {
  return RowIn(kSameness, sameness);
}
const HisRow& RowOf(HisOutcome outcome) {
  return RowIn(kHisOutcomes, outcome);
}

}  // namespace

const char* CopyAction(CopyReason reason) {
  return RowOf(reason).action;
}

const char* ReasonCode(CopyReason reason) {
  return RowOf(reason).code;
}

const char* ReasonWords(CopyReason reason) {
  return RowOf(reason).text;
}

const char* LandingCode(CopyLanding landing) {
  return RowOf(landing).code;
}

const char* LandingText(CopyLanding landing) {
  return RowOf(landing).text;
}

const char* VersionOriginCode(VersionOrigin origin) {
  // A value outside the enumerators leaves the switch and gives "", where the tables would answer
  // with their first row.
  switch (origin) {
    case VersionOrigin::kNotRead:
      return "not-read";
    case VersionOrigin::kRead:
      return "read";
    case VersionOrigin::kRecord:
      return "record";
  }
  return "";
}

const char* SamenessCode(Sameness sameness) {
  return RowOf(sameness).code;
}

const char* SamenessText(Sameness sameness) {
  return RowOf(sameness).text;
}

const char* HisOutcomeCode(HisOutcome outcome) {
  return RowOf(outcome).code;
}

const char* HisOutcomeText(HisOutcome outcome) {
  return RowOf(outcome).text;
}

// A copy torn while read is what a file being written on the share gives.
const char* CopyEndCode(CopyEnd end) {
  switch (end) {
    case CopyEnd::kCopied:
      return "copied";
    // The same code as LandingCode gives for kBeingWritten, so a script has one word to look for,
    // whether the writing was noticed before the copy or during it.
    case CopyEnd::kTornWhileRead:
      return "being-written";
    case CopyEnd::kFailed:
      return "failed";
  }
  return "";
}
