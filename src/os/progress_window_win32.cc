// A window of its own class, made and served by a thread of its own, so that
// it paints and moves while the start waits for a share. Its caption has no
// buttons: closing it could not make the update safer.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/cp1251.h"
#include "os/progress_window.h"

namespace {

constexpr wchar_t kClassName[] = L"PyrelLoaderProgress";
constexpr UINT kRefresh = WM_APP;
constexpr UINT kClose = WM_APP + 1;
constexpr int kWidth = 460;
constexpr int kHeight = 112;  // client area
constexpr int kMargin = 16;
constexpr int kLineHeight = 20;

std::wstring Wide(const std::string& cp1251) {
  const std::u16string text = Cp1251ToUtf16(cp1251);
  return std::wstring(text.begin(), text.end());
}

// The bar's class is registered by the common controls, loaded only once a
// window is due: a quick start does not pay for the library.
bool LoadProgressBarClass() {
  const HMODULE library = LoadLibraryW(L"comctl32.dll");
  if (!library) return false;
  using Init = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  const auto init = reinterpret_cast<Init>(
      reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")));
  const INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_PROGRESS_CLASS};
  return init && init(&classes);
}

class Win32ProgressWindow : public ProgressWindow {
 public:
  explicit Win32ProgressWindow(const std::string& title) : title_(Wide(title)) {}
  ~Win32ProgressWindow() override { Hide(); }

  void Show(const ProgressView& view) override;
  void Hide() override;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Serve();
  bool Make();
  void Refresh();

  const std::wstring title_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable made_;
  bool making_ = true;  // until the window is made, or could not be
  ProgressView view_;
  HWND window_ = nullptr;
  HWND heading_ = nullptr;
  HWND figures_ = nullptr;
  HWND bar_ = nullptr;
  bool marquee_ = false;
};

void Win32ProgressWindow::Show(const ProgressView& view) {
  std::lock_guard lock(mutex_);
  view_ = view;
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&Win32ProgressWindow::Serve, this);
    } catch (...) {
    }
    return;
  }
  if (window_) PostMessageW(window_, kRefresh, 0, 0);
}

void Win32ProgressWindow::Hide() {
  {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return;
    made_.wait(lock, [this] { return !making_; });
    if (window_) PostMessageW(window_, kClose, 0, 0);
  }
  thread_.join();
}

void Win32ProgressWindow::Serve() {
  const bool made = Make();
  {
    std::lock_guard lock(mutex_);
    making_ = false;
    made_.notify_all();
  }
  if (!made) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Centred on the screen's work area, with a taskbar button of its own.
bool Win32ProgressWindow::Make() {
  if (!LoadProgressBarClass()) return false;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = Procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kClassName;
  RegisterClassExW(&window_class);
  const DWORD style = WS_POPUP | WS_CAPTION;
  const DWORD ex_style = WS_EX_APPWINDOW;
  RECT frame = {0, 0, kWidth, kHeight};
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const HWND window = CreateWindowExW(ex_style, kClassName, title_.c_str(), style,
                                      screen.left + (screen.right - screen.left - width) / 2,
                                      screen.top + (screen.bottom - screen.top - height) / 2, width,
                                      height, nullptr, nullptr, instance, nullptr);
  if (!window) return false;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  const auto child = [&](const wchar_t* class_name, DWORD child_style, int line) {
    return CreateWindowExW(0, class_name, L"", WS_CHILD | WS_VISIBLE | child_style, kMargin,
                           kMargin + line * (kLineHeight + 8), kWidth - 2 * kMargin, kLineHeight,
                           window, nullptr, instance, nullptr);
  };
  heading_ = child(L"STATIC", SS_LEFT | SS_NOPREFIX, 0);
  figures_ = child(L"STATIC", SS_LEFT | SS_NOPREFIX, 1);
  bar_ = child(PROGRESS_CLASSW, 0, 2);
  SendMessageW(bar_, PBM_SETRANGE32, 0, 1000);
  // Its first texts are there when it appears.
  Refresh();
  ShowWindow(window, SW_SHOWNORMAL);
  std::lock_guard lock(mutex_);
  window_ = window;
  return true;
}

// Moving between a bar with a total and one without changes its style.
void Win32ProgressWindow::Refresh() {
  ProgressView view;
  {
    std::lock_guard lock(mutex_);
    view = view_;
  }
  SetWindowTextW(heading_, Wide(view.heading).c_str());
  SetWindowTextW(figures_, Wide(view.figures).c_str());
  const bool marquee = view.bar_permille < 0;
  if (marquee != marquee_) {
    const LONG_PTR style = GetWindowLongPtrW(bar_, GWL_STYLE);
    SetWindowLongPtrW(bar_, GWL_STYLE, marquee ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
    SendMessageW(bar_, PBM_SETMARQUEE, marquee, 30);
    marquee_ = marquee;
  }
  if (!marquee) SendMessageW(bar_, PBM_SETPOS, view.bar_permille, 0);
}

// The user cannot close it: the close command and Alt+F4 are passed over.
LRESULT CALLBACK Win32ProgressWindow::Procedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  auto* self = reinterpret_cast<Win32ProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case kRefresh:
      if (self) self->Refresh();
      return 0;
    case kClose:
      DestroyWindow(window);
      return 0;
    case WM_CLOSE:
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

std::unique_ptr<ProgressWindow> MakeProgressWindow(const std::string& title) {
  return std::make_unique<Win32ProgressWindow>(title);
}
