// The desktop's own progress dialog: zenity, fed through a pipe. Where no
// display or no zenity is there, nothing is shown, and nothing is said.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/cp1251.h"
#include "os/progress_window.h"

extern char** environ;

namespace {

bool HasDisplay() {
  return getenv("DISPLAY") || getenv("WAYLAND_DISPLAY");
}

// A line break inside a zenity text is written as an escape: a real one
// ends the line it reads.
std::string Text(const ProgressView& view) {
  std::string text = Cp1251ToUtf8(view.heading);
  if (!view.figures.empty()) text += "\\n" + Cp1251ToUtf8(view.figures);
  return text;
}

class ZenityProgress : public ProgressWindow {
 public:
  explicit ZenityProgress(const std::string& title) : title_(title) {}
  ~ZenityProgress() override { Hide(); }

  void Show(const ProgressView& view) override;
  void Hide() override;

 private:
  bool Start(const ProgressView& view);
  void Write(const std::string& line);

  const std::string title_;
  bool tried_ = false;
  bool pulsing_ = false;
  pid_t pid_ = -1;
  int pipe_ = -1;  // zenity's standard input
};

// Its standard output and error go nowhere: the launcher's own stay quiet.
bool ZenityProgress::Start(const ProgressView& view) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  pulsing_ = view.bar_permille < 0;
  std::vector<std::string> argv = {"zenity",      "--progress",        "--no-cancel",
                                   "--width=420", "--title=" + title_, "--text=" + Text(view)};
  if (pulsing_) argv.push_back("--pulsate");
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // The thread that starts it may hold signals the tool must get.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int failed = posix_spawnp(&pid_, "zenity", &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (failed) {
    pid_ = -1;
    close(ends[1]);
    return false;
  }
  pipe_ = ends[1];
  // A dialog that stops reading must not hold the start.
  fcntl(pipe_, F_SETFL, O_NONBLOCK);
  return true;
}

void ZenityProgress::Show(const ProgressView& view) {
  if (!tried_) {
    tried_ = true;
    if (HasDisplay()) Start(view);
    return;
  }
  if (pipe_ < 0) return;
  std::string lines = '#' + Text(view);
  lines += '\n';
  if (view.bar_permille >= 0) lines += std::to_string(view.bar_permille / 10) + "\n";
  Write(lines);
}

// A dialog the user closed reads no more: the write fails with a signal
// this thread holds and takes back, and the dialog is left alone.
void ZenityProgress::Write(const std::string& line) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  if (write(pipe_, line.data(), line.size()) < 0 && errno == EPIPE) {
    const timespec now = {0, 0};
    sigtimedwait(&pipe_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void ZenityProgress::Hide() {
  if (pid_ < 0) return;
  close(pipe_);
  pipe_ = -1;
  kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace

std::unique_ptr<ProgressWindow> MakeProgressWindow(const std::string& title) {
  return std::make_unique<ZenityProgress>(title);
}
