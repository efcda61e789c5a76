// Watches for the launcher's progress window as any program can see it, and
// writes what it shows to a file, one line a change, as UTF-8:
//
//   frame: caption, no system menu, taskbar button, centred
//   texts: HEADING | FIGURES | bar POSITION | marquee | program not started
//   gone: program not started
//
// or "none" when no window came within the time allowed.
//
//   progress_window_reader.exe OUT STARTED_FILE READY_FILE SECONDS
// STARTED_FILE is the file the program leaves once started; READY_FILE is
// made once the reader is watching. Ends once the window has gone, or after
// SECONDS with none.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

std::wstring Wide(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
  out.resize(out.size() - 1);
  return out;
}

std::wstring TextOf(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

// A visible top-level window titled Pyrel-Loader that holds a progress bar.
BOOL CALLBACK FindProgressWindow(HWND window, LPARAM found) {
  if (!IsWindowVisible(window) || TextOf(window) != L"Pyrel-Loader") return TRUE;
  if (!FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

HWND FindIt() {
  HWND found = nullptr;
  EnumWindows(FindProgressWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM children) {
  reinterpret_cast<std::vector<HWND>*>(children)->push_back(child);
  return TRUE;
}

// The shell's rule for a taskbar button, and the frame's parts.
std::string Frame(HWND window) {
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  const bool button = (ex_style & WS_EX_APPWINDOW) ||
                      (!GetWindow(window, GW_OWNER) && !(ex_style & WS_EX_TOOLWINDOW));
  RECT rect, screen;
  GetWindowRect(window, &rect);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0);
  const bool centred = std::abs((rect.left + rect.right) - (screen.left + screen.right)) <= 2 &&
                       std::abs((rect.top + rect.bottom) - (screen.top + screen.bottom)) <= 2;
  return std::string("frame: ") + ((style & WS_CAPTION) == WS_CAPTION ? "caption" : "no caption") +
         ((style & WS_SYSMENU) ? ", system menu" : ", no system menu") +
         (button ? ", taskbar button" : ", no taskbar button") +
         (centred ? ", centred" : ", not centred");
}

std::string Started(const std::wstring& started_file) {
  return GetFileAttributesW(started_file.c_str()) == INVALID_FILE_ATTRIBUTES ? "program not started"
                                                                             : "program started";
}

// The static texts in their order, then the bar; empty while the window
// goes.
std::string Texts(HWND window, const std::wstring& started_file) {
  std::vector<HWND> children;
  EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
  std::string line = "texts:";
  std::string bar;
  for (HWND child : children) {
    const std::wstring class_name = ClassOf(child);
    if (_wcsicmp(class_name.c_str(), L"Static") == 0) {
      line += ' ';
      line += Utf8(TextOf(child));
      line += " |";
    }
    if (class_name != PROGRESS_CLASSW) continue;
    const bool marquee = GetWindowLongPtrW(child, GWL_STYLE) & PBS_MARQUEE;
    bar = " bar " + std::to_string(SendMessageW(child, PBM_GETPOS, 0, 0)) +
          (marquee ? " | marquee" : " | total");
  }
  // A window being destroyed may answer for controls already gone.
  if (bar.empty() || !IsWindow(children.back()) || !IsWindowVisible(window)) return "";
  return line + bar + " | " + Started(started_file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  FILE* out = _wfopen(Wide(argv[1]).c_str(), L"wb");
  if (!out) return 2;
  const std::wstring started_file = Wide(argv[2]);
  const std::wstring ready_file = Wide(argv[3]);
  const DWORD allowed = static_cast<DWORD>(std::atoi(argv[4])) * 1000;
  CloseHandle(
      CreateFileW(ready_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  const DWORD begun = GetTickCount();
  HWND window = nullptr;
  while (!(window = FindIt())) {
    if (GetTickCount() - begun > allowed) {
      std::fprintf(out, "none\n");
      return 0;
    }
    Sleep(10);
  }
  std::fprintf(out, "%s\n", Frame(window).c_str());
  std::string last;
  while (IsWindow(window) && IsWindowVisible(window)) {
    const std::string line = Texts(window, started_file);
    if (!line.empty() && line != last) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
    last = line;
    Sleep(20);
  }
  std::fprintf(out, "gone: %s\n", Started(started_file).c_str());
  std::fclose(out);
  return 0;
}
