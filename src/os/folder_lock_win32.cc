#include <windows.h>

#include "os/folder_lock.h"
// After windows.h.
#include <sddl.h>

#include <cstdio>
#include <utility>

#include "os/content_digest.h"

namespace {

// One name for the folder however its path is spelt in case. The path must
// be a full one: the same folder reached by another path (a mapped drive, a
// UNC name) is another lock, and its starts update as two did before.
std::string MutexName(const std::string& program_folder) {
  std::string upper = program_folder;
  if (!upper.empty()) CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  char name[64];
  std::snprintf(name, sizeof name, "Global\\Pyrel-Loader-%016llx",
                static_cast<unsigned long long>(DigestOf(upper)));
  return name;
}

// Every user may wait for the mutex and hold it: the users of a terminal
// server start the same folder.
HANDLE OpenMutexForAll(const std::string& name) {
  SECURITY_ATTRIBUTES everyone = {sizeof everyone, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          "D:(A;;GA;;;WD)", SDDL_REVISION_1, &everyone.lpSecurityDescriptor, nullptr))
    return nullptr;
  HANDLE mutex = CreateMutexA(&everyone, FALSE, name.c_str());
  LocalFree(everyone.lpSecurityDescriptor);
  if (!mutex) mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
  return mutex;
}

class Win32FolderLock : public FolderLock {
 public:
  Win32FolderLock(HANDLE mutex, HANDLE beats) : mutex_(mutex), beats_file_(beats) {}
  ~Win32FolderLock() override {
    if (held_) ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    CloseHandle(beats_file_);
  }

  // An abandoned mutex is taken as a free one: its holder ended.
  bool Take(std::chrono::milliseconds wait) override {
    const DWORD waited = WaitForSingleObject(mutex_, static_cast<DWORD>(wait.count()));
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    return held_ || waited == WAIT_FAILED;  // a mutex that cannot be waited for keeps nobody
  }

  bool HeldElsewhere() override {
    if (held_) return false;
    const DWORD waited = WaitForSingleObject(mutex_, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) ReleaseMutex(mutex_);
    return waited == WAIT_TIMEOUT;
  }

  uint64_t HolderBeats() override {
    uint64_t beats = 0;
    OVERLAPPED at = {};
    DWORD got = 0;
    return ReadFile(beats_file_, &beats, sizeof beats, &got, &at) && got == sizeof beats ? beats
                                                                                         : 0;
  }

  void Beat() override {
    ++beats_;
    OVERLAPPED at = {};
    DWORD written = 0;
    WriteFile(beats_file_, &beats_, sizeof beats_, &written, &at);
  }

 private:
  const HANDLE mutex_;
  const HANDLE beats_file_;
  bool held_ = false;
  uint64_t beats_ = 0;
};

}  // namespace

std::unique_ptr<FolderLock> SystemFolderLocks::Open(const std::string& program_folder) {
  const std::string path = program_folder + kFolderLockName;
  HANDLE beats = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (beats == INVALID_HANDLE_VALUE)
    beats = CreateFileA(path.c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (beats == INVALID_HANDLE_VALUE) return nullptr;
  const HANDLE mutex = OpenMutexForAll(MutexName(program_folder));
  if (!mutex) {
    CloseHandle(beats);
    return nullptr;
  }
  return std::make_unique<Win32FolderLock>(mutex, beats);
}
