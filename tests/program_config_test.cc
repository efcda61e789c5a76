#include "launcher/program_config.h"

#include <gtest/gtest.h>

#include "fake_os.h"

namespace {

TEST(WholeNumberTest, ReadsTheFormsTheConfigurationUses) {
  struct Case {
    const char* text;
    int32_t expected;
  };
  const Case cases[] = {
      {"1", 1},
      {"2", 2},
      {"-1", -1},
      {"+7", 7},
      {"007", 7},
      {"0x10", 16},
      {"$10", 16},
      {"0X1f", 31},
      {"$aBc", 0xABC},
      {" 1", 1},
      {"\t 12", 12},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"0xFFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      // Anything else gives the default.
      {"1 ", -99},
      {"1x", -99},
      {"yes", -99},
      {"true", -99},
      {"", -99},
      {" ", -99},
      {"-", -99},
      {"+", -99},
      {"$", -99},
      {"0x", -99},
      {"0x1G", -99},
      {"2147483648", -99},
      {"-2147483649", -99},
      {"99999999999999999999", -99},
      {"0x123456789", -99},
      {"$000000001", -99},
      {"1.0", -99},
      {"- 1", -99},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseWholeNumber(c.text, -99), c.expected) << c.text;
}

TEST(ConfigNameTest, ReplacesTheExtension) {
  EXPECT_EQ(ConfigNameFor("Vestinel.exe"), "Vestinel.ini");
  EXPECT_EQ(ConfigNameFor("Ves_Pellam.exe"), "Ves_Pellam.ini");
  EXPECT_EQ(ConfigNameFor("Tavro-Qen.exe"), "Tavro-Qen.ini");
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
