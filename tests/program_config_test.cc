/*
 * Checks how the launcher gets its ini file's name from the program's name, and how it reads the
 * update switch and folder from that ini. The name cases are plain calls. The reading cases put an
 * ini into an in-memory system at ProgramFolder + ConfigName, run ReadProgramConfig and look at
 * the fields it set in the same LaunchContext.
 */
#include "launcher/program_config.h"

#include <gtest/gtest.h>

#include "fake_os.h"

namespace {

TEST(ConfigNameTest, ReplacesTheExtension) {
  EXPECT_EQ(ConfigNameFor("Vestinel.exe"), "Vestinel.ini");
  EXPECT_EQ(ConfigNameFor("Ves_Pellam.exe"), "Ves_Pellam.ini");
  EXPECT_EQ(ConfigNameFor("Tavro-Qen.exe"), "Tavro-Qen.ini");
  // Just the last extension is replaced, so the inner dot stays: "a.b.exe" gives "a.b.ini", not
  // "a.ini".
  EXPECT_EQ(ConfigNameFor("a.b.exe"), "a.b.ini");
}

struct ConfigCase {
  const char* ini;
  bool download;
  const char* path;
};

class ReadProgramConfigTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(ReadProgramConfigTest, ReadsSwitchAndFolder) {
  FakeOs os;
  LaunchContext context = VestinelContext(os);
  os.AddFile(context.ProgramFolder + context.ConfigName, GetParam().ini);

  ReadProgramConfig(context);

  EXPECT_EQ(context.DownloadNewVer, GetParam().download) << GetParam().ini;
  EXPECT_EQ(context.NewVerPath, GetParam().path) << GetParam().ini;
}

// The numbers 1, 0x10 and -1 turn the switch on; 0, an empty value and "yes" leave it off. The
// folder is read even with the switch off, loses the blanks around it and keeps its closing
// separator. Section and key names match in either case, and keys under another section do not
// count.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadProgramConfigTest,
    testing::Values(ConfigCase{"[NewVersions]\nDownloadNewVer=1\nNewVerPath=\\\\srv\\new\n", true,
                               "\\\\srv\\new"},
                    ConfigCase{"[NewVersions]\r\nDownloadNewVer=0x10\r\nNewVerPath=D:\\New\\\r\n",
                               true, "D:\\New\\"},
                    ConfigCase{"[newversions]\ndownloadnewver = -1\nnewverpath = /srv/new/ \n",
                               true, "/srv/new/"},
                    ConfigCase{"[NewVersions]\nDownloadNewVer=yes\nNewVerPath=X\n", false, "X"},
                    ConfigCase{"[NewVersions]\nDownloadNewVer=\nNewVerPath=X\n", false, "X"},
                    ConfigCase{"[NewVersions]\nDownloadNewVer=0\n", false, ""},
                    ConfigCase{"[Other]\nDownloadNewVer=1\nNewVerPath=X\n", false, ""},
                    ConfigCase{"", false, ""}));

TEST(ReadProgramConfigTest, ValueIsCutAt2047Characters) {
  FakeOs os;
  LaunchContext context = VestinelContext(os);
  os.AddFile(context.ProgramFolder + context.ConfigName,
             "[NewVersions]\nDownloadNewVer=1\nNewVerPath=" + std::string(3000, 'p') + "\n");

  ReadProgramConfig(context);

  EXPECT_EQ(context.NewVerPath, std::string(2047, 'p'));
}

}  // namespace
