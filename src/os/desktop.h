// The desktop and the process: the application's title, its error message
// and the shell start.
#ifndef PYREL_OS_DESKTOP_H_
#define PYREL_OS_DESKTOP_H_

#include <string>

constexpr int kShowNormal = 1;  // SW_SHOWNORMAL

// |text| without one pair of surrounding double quotes, if it has them.
inline std::string Unquoted(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
  return text.substr(1, text.size() - 2);
}

struct Desktop {
  virtual ~Desktop() = default;

  // Application: the title of the hidden main window that owns the message
  // box and the shell start; the full path of the running executable.
  virtual void SetApplicationTitle(const std::string& title) = 0;
  virtual std::string OwnExecutablePath() = 0;

  // Makes ready now what ShellStart will use, before files on a share that
  // may stop answering are opened: on POSIX a process made later takes a
  // copy of every open file and closes it on exec, and closing a file of a
  // stopped FUSE server waits for the server. Nothing to do elsewhere.
  virtual void PrepareShellStart() {}
  // The shell start (ShellExecute): owner is the hidden main window; the result is not
  // reported because nobody acts on it.
  virtual void ShellStart(const std::string& verb, const std::string& file, const char* parameters,
                          const std::string& directory, int show_command) = 0;

  // A modal error message with one OK button; returns once it is closed.
  // |text| is Windows-1251.
  virtual void ShowError(const std::string& text) = 0;
};

// The system's own desktop, chosen by the build: desktop_win32.cc or
// desktop_posix.cc.
struct RealDesktop : Desktop {
  ~RealDesktop() override;
  void SetApplicationTitle(const std::string& title) override;
  std::string OwnExecutablePath() override;
#ifndef _WIN32
  void PrepareShellStart() override;
#endif
  void ShellStart(const std::string& verb, const std::string& file, const char* parameters,
                  const std::string& directory, int show_command) override;
  void ShowError(const std::string& text) override;

 private:
  void* main_window_ = nullptr;  // HWND on Windows
  std::string title_;
#ifndef _WIN32
  // The process PrepareShellStart made, waiting for what to start: its pid
  // and the pipe it reads.
  int starter_pid_ = -1;
  int starter_pipe_ = -1;
#endif
};

#endif  // PYREL_OS_DESKTOP_H_
