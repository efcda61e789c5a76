// The desktop's own progress dialog: zenity, fed through a pipe. Where no
// display or no zenity is there, nothing is shown, and nothing is said.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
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

// What the waiting starter is told: start the dialog with a bar that moves
// without a total, or with one.
constexpr char kPulsating = 'p';
constexpr char kWithTotal = 't';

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

// Every place PATH names for zenity, in its order.
std::vector<std::string> ZenityCandidates() {
  std::vector<std::string> candidates;
  const char* path = getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    candidates.push_back(rest.substr(0, colon) + "/zenity");
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return candidates;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class ZenityProgress : public ProgressWindow {
 public:
  explicit ZenityProgress(const std::string& title) : title_(title) {}
  ~ZenityProgress() override { Hide(); }

  void Prepare() override;
  void Show(const ProgressView& view) override;
  void Hide() override;

 private:
  void Write(const std::string& text);

  const std::string title_;
  bool shown_ = false;
  pid_t pid_ = -1;  // the starter, then the dialog it became
  int pipe_ = -1;   // its standard input
};

// A process of its own, made now, that waits to become the dialog: made
// later, it would take copies of the share's files open by then. It is a
// copy of a process with threads, so until it becomes zenity it makes only
// calls safe there: everything it needs is made before. Its output goes
// nowhere, so the launcher's own standard error stays quiet.
void ZenityProgress::Prepare() {
  if (pid_ >= 0 || !HasDisplay()) return;
  std::vector<std::string> paths = ZenityCandidates();
  std::vector<std::string> argv = {"zenity",      "--progress",        "--no-cancel",
                                   "--width=420", "--title=" + title_, "--pulsate"};
  std::vector<char*> args = Pointers(argv);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[1]);
    char start = 0;
    if (read(ends[0], &start, 1) != 1) _exit(0);
    if (start == kWithTotal) args[args.size() - 2] = nullptr;  // no --pulsate
    dup2(ends[0], STDIN_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    for (const std::string& path : paths) execve(path.c_str(), args.data(), environ);
    _exit(0);
  }
  close(ends[0]);
  if (pid < 0) {
    close(ends[1]);
    return;
  }
  pid_ = pid;
  pipe_ = ends[1];
  // A dialog that stops reading must not hold the start.
  fcntl(pipe_, F_SETFL, O_NONBLOCK);
}

void ZenityProgress::Show(const ProgressView& view) {
  if (pipe_ < 0) return;
  std::string lines;
  if (!shown_) lines = view.bar_permille < 0 ? kPulsating : kWithTotal;
  shown_ = true;
  lines += '#' + Text(view);
  lines += '\n';
  if (view.bar_permille >= 0) lines += std::to_string(view.bar_permille / 10) + "\n";
  Write(lines);
}

// A dialog the user closed reads no more: the write fails with a signal
// this thread holds and takes back, and the dialog is left alone.
void ZenityProgress::Write(const std::string& text) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  if (write(pipe_, text.data(), text.size()) < 0 && errno == EPIPE) {
    const timespec now = {0, 0};
    sigtimedwait(&pipe_signal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A starter never told to start ends at the end of its input.
void ZenityProgress::Hide() {
  if (pid_ < 0) return;
  close(pipe_);
  pipe_ = -1;
  if (shown_) kill(pid_, SIGTERM);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace

std::unique_ptr<ProgressWindow> MakeProgressWindow(const std::string& title) {
  return std::make_unique<ZenityProgress>(title);
}
