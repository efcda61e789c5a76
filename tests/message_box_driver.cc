// Plays the user in front of the launcher's message box: waits for the box,
// prints its title, its text as UTF-8 and its owner window with whether that
// has a taskbar button, then presses OK.
//
//   message_box_driver.exe [--look-only]
// Exit code 0 when a box was found (and closed), 1 when none came.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// Message boxes are dialogs of the standard dialog class.
BOOL CALLBACK FindMessageBox(HWND window, LPARAM found) {
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  if (wcscmp(class_name, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// The shell's rule: a visible window gets a button unless it is owned or a
// tool window, and always with WS_EX_APPWINDOW.
bool HasTaskbarButton(HWND window) {
  if (!IsWindowVisible(window)) return false;
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  if (style & WS_EX_APPWINDOW) return true;
  return !GetWindow(window, GW_OWNER) && !(style & WS_EX_TOOLWINDOW);
}

}  // namespace

int main(int argc, char** argv) {
  const bool look_only = argc > 1 && std::strcmp(argv[1], "--look-only") == 0;
  HWND box = nullptr;
  for (int i = 0; i < 600 && !box; ++i) {
    EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&box));
    if (!box) Sleep(100);
  }
  if (!box) {
    std::printf("no message box\n");
    return 1;
  }
  wchar_t title[256] = {};
  wchar_t text[1024] = {};
  GetWindowTextW(box, title, 256);
  // The text of a message box is the static control with the id 0xFFFF.
  GetDlgItemTextW(box, 0xFFFF, text, 1024);
  // The launcher's hidden main window owns the box.
  const HWND owner = GetWindow(box, GW_OWNER);
  wchar_t owner_title[256] = {};
  if (owner) GetWindowTextW(owner, owner_title, 256);
  std::printf("%s\n%s\nowner: %s, %s, %s\n", Utf8(title).c_str(), Utf8(text).c_str(),
              owner ? Utf8(owner_title).c_str() : "none",
              owner && IsWindowVisible(owner) ? "visible" : "hidden",
              owner && HasTaskbarButton(owner) ? "taskbar button" : "no taskbar button");
  std::fflush(stdout);
  if (!look_only) PostMessageW(box, WM_COMMAND, IDOK, 0);
  return 0;
}
