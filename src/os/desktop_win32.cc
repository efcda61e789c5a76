// The desktop on Windows: a hidden main window owns the message box and the
// programs the shell starts.
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <vector>

#include "os/desktop.h"
#include "os/win32_calls.h"

namespace {

constexpr char kWindowClass[] = "PyrelLoaderMainWindow";

// A program started by its 8.3 name reports that name; the long one is what
// the folder lists, and what a copy from the share is called.
std::string LongPath(const std::string& path) {
  const DWORD size = GetLongPathNameA(path.c_str(), nullptr, 0);
  if (size == 0) return path;
  std::vector<char> buffer(size);
  const DWORD length = GetLongPathNameA(path.c_str(), buffer.data(), size);
  if (length == 0 || length >= size) return path;
  return std::string(buffer.data(), length);
}

}  // namespace

RealDesktop::~RealDesktop() {
  if (main_window_) DestroyWindow(static_cast<HWND>(main_window_));
}

// A window of no size in the middle of the screen: it carries the title and
// owns the message box and the programs the shell starts. It is shown only
// while a message box is open, to give the box a taskbar button (an owned
// window gets none of its own) by which the user finds it again.
void RealDesktop::SetApplicationTitle(const std::string& title) {
  title_ = title;
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = kWindowClass;
  RegisterClassA(&window_class);
  main_window_ = CreateWindowExA(
      WS_EX_APPWINDOW, kWindowClass, title.c_str(), WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX,
      GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0, nullptr, nullptr,
      window_class.hInstance, nullptr);
}

std::string RealDesktop::OwnExecutablePath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "";
    if (length < buffer.size()) return LongPath(std::string(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

void RealDesktop::ShellStart(const std::string& verb, const std::string& file,
                             const char* parameters, const std::string& directory,
                             int show_command) {
  // A shell that does not take the folder in quotes starts the program in
  // the launcher's own current folder, so that one is the program folder.
  SetCurrentDirectoryA(Unquoted(directory).c_str());
  // Shell extensions that open the file may need COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ShellExecuteA(static_cast<HWND>(main_window_), verb.c_str(), file.c_str(), parameters,
                directory.c_str(), show_command);
  if (SUCCEEDED(com)) CoUninitialize();
}

// The text is shown through the wide function so that it reads right
// whatever the system's ANSI code page.
void RealDesktop::ShowError(const std::string& text) {
  const HWND owner = static_cast<HWND>(main_window_);
  if (owner) ShowWindow(owner, SW_SHOWNOACTIVATE);
  MessageBoxW(owner, Widen(text, 1251).c_str(), Widen(title_, CP_ACP).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  if (owner) ShowWindow(owner, SW_HIDE);
}
