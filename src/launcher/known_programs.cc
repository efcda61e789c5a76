#include "launcher/known_programs.h"

#include "os/file_system.h"

// Where several programs are present, the earliest row wins. kKeywordPassOrder names rows by
// index, so moving or inserting one here means renumbering it there.
const std::array<KnownProgram, 10> KnownPrograms = {{
    {"Sarn-Tovin.exe", "SARN"},
    {"Pyrel-Tovin.exe", "TOVIN"},
    {"Kelmanox.exe", "KEL"},
    {"Vestinel.exe", "VES"},
    {"Morvaline.exe", "MORVA"},
    {"Tavro-Qen.exe", "QEN"},
    {"Tavro-Zuld.exe", "ZULD"},
    {"Tavro-Mosa.exe", "MOSA"},
    {"Tavro_Fira.exe", "FIRA"},
    {"Ves_Pellam.exe", "PELLAM"},
}};

namespace {

// Rows of KnownPrograms in the order the keyword pass tries them: the longer
// keywords that contain or overlap shorter ones come first ("PELLAM" before
// "VES", "SARN" before "TOVIN").
constexpr std::array<int, 10> kKeywordPassOrder = {9, 5, 4, 3, 0, 1, 2, 6, 7, 8};

bool ResolveByPresence(LaunchContext& context) {
  for (const KnownProgram& program : KnownPrograms) {
    if (context.os.files->FileExists(context.ProgramFolder + program.file_name)) {
      context.TargetName = program.file_name;
      return true;
    }
  }
  return false;
}

void ResolveByFolderKeyword(LaunchContext& context) {
  const std::string upper_folder = context.os.files->UpperCase(context.ProgramFolder);
  for (int row : kKeywordPassOrder) {
    if (upper_folder.find(KnownPrograms[row].folder_keyword) != std::string::npos) {
      context.TargetName = KnownPrograms[row].file_name;
      return;
    }
  }
}

}  // namespace

void ResolveTarget(LaunchContext& context) {
  if (ResolveByPresence(context)) {
    context.report->TargetChosen(context, TargetChoice::kPresent);
    return;
  }
  ResolveByFolderKeyword(context);
  context.report->TargetChosen(
      context, context.TargetName.empty() ? TargetChoice::kNone : TargetChoice::kFolderKeyword);
}
