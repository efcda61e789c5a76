/*
 * Checks when the HIS build replaces the ordinary program and what the swap leaves on disk.
 * IsHisEnabled reads the switch from HIS.config, HisBuildNameFor derives the file name, and
 * SwapInHisBuild moves that file over the target. The switch and the swap are called apart here,
 * so the swap tests need no HIS.config.
 */
#include "updater/his_swap.h"

#include <gtest/gtest.h>

#include "fake_os.h"

namespace {

struct HisSwapTest : testing::Test {
  FakeOs os;
  LaunchContext context = VestinelContext(os);
  const std::string suite = FakePath("Suite/");
};

TEST_F(HisSwapTest, EnabledOnlyByHisCodesExactlyOne) {
  struct Case {
    const char* config;  // nullptr: no HIS.config
    bool enabled;
  };
  // Section and key match in either letter case, and 0x1 and $1 count as 1 too. Text that is no
  // number, an empty value or a missing key leaves the swap off.
  const Case cases[] = {
      {nullptr, false},
      {"[HIS]\nHIS_CODES=1\n", true},
      {"[his]\r\nhis_codes = 0x1\r\n", true},
      {"[HIS]\nHIS_CODES=$1", true},
      {"[HIS]\nHIS_CODES=2\n", false},
      {"[HIS]\nHIS_CODES=0\n", false},
      {"[HIS]\nHIS_CODES=-1\n", false},
      {"[HIS]\nHIS_CODES=yes\n", false},
      {"[HIS]\nHIS_CODES=\n", false},
      {"[HIS]\n", false},
      {"[Other]\nHIS_CODES=1\n", false},
  };
  for (const Case& c : cases) {
    os.files.erase(suite + "HIS.config");
    if (c.config) os.AddFile(suite + "HIS.config", c.config);
    // A null pointer must not be streamed as a string, so the case without a file prints a fixed
    // text.
    EXPECT_EQ(IsHisEnabled(context), c.enabled) << (c.config ? c.config : "(none)");
  }
}

TEST_F(HisSwapTest, HisBuildName) {
  EXPECT_EQ(HisBuildNameFor("Vestinel.exe"), "Vestinel-HIS.exe");
  EXPECT_EQ(HisBuildNameFor("Ves_Pellam.exe"), "Ves_Pellam-HIS.exe");
}

TEST_F(HisSwapTest, BothBuildsPresentLeavesTheHisBuildUnderTheOrdinaryName) {
  os.AddFile(suite + "Vestinel.exe", "ordinary");
  os.AddFile(suite + "Vestinel-HIS.exe", "his");

  SwapInHisBuild(context);

  EXPECT_EQ(context.HisBuildName, "Vestinel-HIS.exe");
  // The swap is a rename, not a copy, so one file is left.
  EXPECT_EQ(os.FilePaths(), std::vector<std::string>{suite + "Vestinel.exe"});
  EXPECT_EQ(os.Content(suite + "Vestinel.exe"), "his");
  // Made durable before the program starts on it.
  EXPECT_EQ(os.changes, (std::vector<std::string>{
                            "MoveReplacing " + suite + "Vestinel-HIS.exe " + suite + "Vestinel.exe",
                            "SyncFolder " + suite}));
}

TEST_F(HisSwapTest, LeavesBothFilesWhenTheSwapCannotBeDone) {
  struct Case {
    const char* what;
    bool target_present;
    uint32_t target_attributes;
    const char* failing;  // operation that fails on the target, if any
  };
  const Case cases[] = {
      {"absent target", false, kAttrNormal, nullptr},
      {"read-only target", true, kAttrReadOnly, nullptr},
      {"unreadable target", true, kAttrNormal, "GetAttributes"},
      {"replacement refused", true, kAttrNormal, "MoveReplacing"},
  };
  for (const Case& c : cases) {
    FakeOs fresh;
    // Assigning over os keeps the object the context was built from, and drops the files and
    // failures of the case before.
    os = fresh;
    os.AddFile(suite + "Vestinel-HIS.exe", "his");
    if (c.target_present) os.AddFile(suite + "Vestinel.exe", "ordinary", c.target_attributes);
    if (c.failing) os.FailOn(c.failing, suite + "Vestinel.exe");

    SwapInHisBuild(context);

    EXPECT_EQ(os.Content(suite + "Vestinel-HIS.exe"), "his") << c.what;
    // An absent target stays absent: the HIS build is not moved into an empty place.
    EXPECT_EQ(os.Content(suite + "Vestinel.exe"), c.target_present ? "ordinary" : "<missing>")
        << c.what;
  }
}

TEST_F(HisSwapTest, NoHisBuildChangesNothing) {
  os.AddFile(suite + "Vestinel.exe", "ordinary");

  SwapInHisBuild(context);

  EXPECT_TRUE(os.changes.empty());
  EXPECT_EQ(os.Content(suite + "Vestinel.exe"), "ordinary");
}

}  // namespace
