// The desktop on POSIX systems: a dialog tool shows the message, and the
// program is started as a process of its own.
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "os/cp1251.h"
#include "os/desktop.h"
#include "os/posix_calls.h"

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first of |names| found on PATH, or empty text.
std::string FindOnPath(const std::vector<std::string>& names) {
  const char* path = getenv("PATH");
  if (!path) return "";
  for (const std::string& name : names) {
    std::string rest = path;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      std::string candidate = rest.substr(0, colon) + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
      rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
  }
  return "";
}

// This process's environment with |settings| ("NAME=value") put in, each
// replacing a variable of its name.
std::vector<char*> EnvironmentWith(const std::vector<std::string>& settings) {
  std::vector<char*> variables;
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view entry = *variable;
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
      const size_t name = s.find('=') + 1;
      return entry.substr(0, name) == std::string_view(s).substr(0, name);
    });
    if (!replaced) variables.push_back(*variable);
  }
  for (const std::string& setting : settings)
    variables.push_back(const_cast<char*>(setting.c_str()));
  variables.push_back(nullptr);
  return variables;
}

// Where a started tool's own output goes. A dialog tool warns about fonts
// and the display on the standard error it inherits, which would then read
// as the launcher's message printed because no dialog could be shown.
enum class ToolOutput { kInherited, kDiscarded };

// Starts |argv| in a session of its own, in |directory| when given and with
// |settings| added to its environment, and returns its process id (or -1)
// without waiting for it. posix_spawn rather than fork: the child borrows
// this process's memory until the program replaces it, where a fork would
// first copy the page tables, the larger part of a start's cost.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& directory,
            const std::vector<std::string>& settings = {},
            ToolOutput output = ToolOutput::kInherited) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> variables = EnvironmentWith(settings);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  if (output == ToolOutput::kDiscarded) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, args[0], &actions, &attributes, args.data(), variables.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

// A dialog when a graphical session is there. True only once the user has
// answered it: a tool that could not run, could not reach the display or was
// dismissed some other way leaves the message to standard error, since a
// message printed twice does less harm than one lost.
bool ShowDialog(const std::string& title, const std::string& utf8_text) {
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) return false;
  std::vector<std::string> argv;
  std::vector<std::string> settings;
  if (std::string tool = FindOnPath({"zenity"}); !tool.empty()) {
    argv = {tool, "--error", "--no-markup", "--title=" + title, "--text=" + utf8_text};
  } else if (std::string tool = FindOnPath({"kdialog"}); !tool.empty()) {
    argv = {tool, "--title", title, "--error", utf8_text};
  } else if (std::string tool = FindOnPath({"xmessage"}); !tool.empty()) {
    // Its widgets draw UTF-8 text only in a UTF-8 locale and with a font set.
    argv = {tool,
            "-xrm",
            "*international: true",
            "-xrm",
            "*fontSet: -*-*-medium-r-normal--14-*-*-*-*-*-*-*,*",
            "-center",
            "-title",
            title,
            "-buttons",
            "OK:0",
            "-default",
            "OK",
            utf8_text};
    settings = {"LC_ALL=C.UTF-8"};
  } else {
    return false;
  }
  const pid_t pid = Spawn(argv, "", settings, ToolOutput::kDiscarded);
  if (pid < 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

RealDesktop::~RealDesktop() {
  if (starter_pipe_ >= 0) close(starter_pipe_);
}

void RealDesktop::SetApplicationTitle(const std::string& title) {
  title_ = title;
}

// The kernel names a running file that another launcher has since replaced
// "<path> (deleted)": the folder and the name are still this launcher's.
std::string RealDesktop::OwnExecutablePath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  std::string own(path, static_cast<size_t>(length));
  constexpr std::string_view kReplaced = " (deleted)";
  struct stat st;
  if (own.ends_with(kReplaced) && lstat(own.c_str(), &st) != 0)
    own.resize(own.size() - kReplaced.size());
  return own;
}

// The Windows shell takes the folder in quotes; here it is a plain path.
namespace {

void StartProgram(const std::string& file, const std::string& folder) {
  GiveBackFileLimit();
  if (IsExecutableFile(file)) {
    Spawn({file}, folder);
    return;
  }
  if (std::string opener = FindOnPath({"xdg-open"}); !opener.empty()) Spawn({opener, file}, folder);
}

// The starter reads the file and the folder, each ending in a zero byte,
// and starts the program; at the end of the pipe without them, nothing.
[[noreturn]] void ServeAsStarter(int pipe) {
  std::string request;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  const size_t end = request.find('\0');
  if (end != std::string::npos && request.back() == '\0')
    StartProgram(request.substr(0, end), request.substr(end + 1, request.size() - end - 2));
  _exit(0);
}

}  // namespace

// Made before any worker thread, so the child is a copy of one thread.
void RealDesktop::PrepareShellStart() {
  if (starter_pid_ >= 0) return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[1]);
    ServeAsStarter(ends[0]);
  }
  close(ends[0]);
  if (pid < 0) {
    close(ends[1]);
    return;
  }
  starter_pid_ = pid;
  starter_pipe_ = ends[1];
}

void RealDesktop::ShellStart(const std::string&, const std::string& file, const char*,
                             const std::string& directory, int) {
  const std::string folder = Unquoted(directory);
  if (starter_pid_ < 0) {
    StartProgram(file, folder);
    return;
  }
  const std::string request = file + '\0' + folder + '\0';
  WriteAll(starter_pipe_, request.data(), request.size());
  close(starter_pipe_);
  starter_pipe_ = -1;
  // The program is started before the launcher ends, as without a starter.
  while (waitpid(starter_pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  starter_pid_ = -1;
}

void RealDesktop::ShowError(const std::string& text) {
  const std::string utf8_text = Cp1251ToUtf8(text);
  if (ShowDialog(title_, utf8_text)) return;
  std::fprintf(stderr, "%s: %s\n", title_.c_str(), utf8_text.c_str());
  std::fflush(stderr);
}
