#include "launcher/known_programs.h"

#include <gtest/gtest.h>

#include "common/text_rules.h"
#include "fake_os.h"

namespace {

struct Resolution {
  const char* folder;                   // program folder, relative to the root
  std::vector<const char*> present;     // files in it
  std::vector<const char*> subfolders;  // folders in it
  const char* expected;
};

class ResolveTargetTest : public testing::TestWithParam<Resolution> {};

TEST_P(ResolveTargetTest, PicksTheRightProgram) {
  const Resolution& c = GetParam();
  FakeOs os;
  const std::string folder = FakePath(c.folder);
  os.AddFolder(folder);
  for (const char* name : c.present) os.AddFile(folder + name, "program");
  for (const char* name : c.subfolders) os.AddFolder(folder + name);
  LaunchContext context;
  context.os = os.AsSystem();
  context.ProgramFolder = folder;

  ResolveTarget(context);

  EXPECT_EQ(context.TargetName, c.expected);
  EXPECT_TRUE(os.changes.empty());
  EXPECT_TRUE(os.shown.empty());
}

// The rows with several candidates fix the order. In the keyword pass kel/mosa/zuld gives
// Kelmanox, ZULD/MOSA/FIRA gives Tavro-Zuld and FIRA/MOSA gives Tavro-Mosa, so the rank of the
// keyword decides, not its place in the path. In Apps/PELLAM/ a Tavro-Mosa.exe that is present
// wins over the folder name.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveTargetTest,
    testing::Values(
        // Presence pass, in table order, whatever the folder says.
        Resolution{"Apps/Any/", {"Vestinel.exe", "Ves_Pellam.exe"}, {}, "Vestinel.exe"},
        Resolution{"Apps/Any/", {"Ves_Pellam.exe", "Tavro_Fira.exe"}, {}, "Tavro_Fira.exe"},
        Resolution{"Apps/Any/", {"Kelmanox.exe", "Sarn-Tovin.exe"}, {}, "Sarn-Tovin.exe"},
        Resolution{"Apps/PELLAM/", {"Tavro-Mosa.exe"}, {}, "Tavro-Mosa.exe"},
        Resolution{"Apps/Any/", {"readme.txt", "Vestinel.ini"}, {}, ""},
        // A folder named like a program file is not a program.
        Resolution{"Apps/Any/", {}, {"Vestinel.exe"}, ""},
        Resolution{"Apps/QEN/", {"Pyrel-Tovin.exe"}, {"Vestinel.exe"}, "Pyrel-Tovin.exe"},
        // Keyword pass, in its own order.
        Resolution{"Apps/VES_PELLAM/", {}, {}, "Ves_Pellam.exe"},
        Resolution{"Apps/SARN-TOVIN/", {}, {}, "Sarn-Tovin.exe"},
        Resolution{"Apps/Pyrel-Tovin/", {}, {}, "Pyrel-Tovin.exe"},
        Resolution{"Apps/Tavro-Qen/Morvaline/", {}, {}, "Tavro-Qen.exe"},
        Resolution{"Apps/Morva/Vestinel/", {}, {}, "Morvaline.exe"},
        Resolution{"Apps/kel/mosa/zuld/", {}, {}, "Kelmanox.exe"},
        Resolution{"Apps/ZULD/MOSA/FIRA/", {}, {}, "Tavro-Zuld.exe"},
        Resolution{"Apps/FIRA/MOSA/", {}, {}, "Tavro-Mosa.exe"},
        Resolution{"Apps/fira/", {}, {}, "Tavro_Fira.exe"},
        // Inside a longer name, in a parent folder, in lower case.
        Resolution{"KELPIE/", {}, {}, "Kelmanox.exe"},
        Resolution{"vestibule/bin/", {}, {}, "Vestinel.exe"},
        Resolution{"Office/Suite/", {}, {}, ""}));

TEST(KnownProgramsTest, TableHoldsTheTenProgramsWithUpperCaseKeywords) {
  std::set<std::string> names;
  for (const KnownProgram& program : KnownPrograms) {
    // A set drops repeats, so the count of ten also proves the names distinct.
    names.insert(program.file_name);
    EXPECT_TRUE(std::string(program.file_name).ends_with(".exe"));
    EXPECT_EQ(AsciiUpperCase(program.folder_keyword), program.folder_keyword);
  }
  EXPECT_EQ(names.size(), 10u);
}

}  // namespace
