// The system's own desktop, chosen by the build: desktop_win32.cc or
// desktop_posix.cc.
#ifndef PYREL_OS_REAL_DESKTOP_H_
#define PYREL_OS_REAL_DESKTOP_H_

#include <string>

#include "os/desktop.h"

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

#endif  // PYREL_OS_REAL_DESKTOP_H_
