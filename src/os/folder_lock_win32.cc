#include <windows.h>

#include "os/folder_lock.h"
// After windows.h.
#include <sddl.h>

#include <climits>
#include <cstdio>

#include "os/content_digest.h"

namespace {

// One name for the folder however its path is spelt in case.
std::string ObjectName(const std::string& program_folder, const char* kind) {
  std::string upper = program_folder;
  if (!upper.empty()) CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  char name[80];
  std::snprintf(name, sizeof name, "Global\\Pyrel-Loader-%016llx-%s",
                static_cast<unsigned long long>(DigestOf(upper)), kind);
  return name;
}

// Every user may wait for the objects and hold them: the users of a terminal
// server start the same folder. Neither needs a privilege in Global\, as a
// file mapping would.
template <typename Create, typename Open>
HANDLE ForEveryone(Create create, Open open) {
  SECURITY_ATTRIBUTES everyone = {sizeof everyone, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          "D:(A;;GA;;;WD)", SDDL_REVISION_1, &everyone.lpSecurityDescriptor, nullptr))
    return nullptr;
  HANDLE object = create(&everyone);
  LocalFree(everyone.lpSecurityDescriptor);
  return object ? object : open();
}

class Win32FolderLock : public FolderLock {
 public:
  Win32FolderLock(HANDLE mutex, HANDLE beats) : mutex_(mutex), beats_(beats) {}
  ~Win32FolderLock() override {
    if (held_) ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    CloseHandle(beats_);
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

  // The count is read by taking one and giving it back, which tells what
  // it was: 0 before the first sign of life.
  uint64_t HolderBeats() override {
    LONG before = 0;
    if (WaitForSingleObject(beats_, 0) != WAIT_OBJECT_0 || !ReleaseSemaphore(beats_, 1, &before))
      return 0;
    return static_cast<uint64_t>(before) + 1;
  }

  void Beat() override { ReleaseSemaphore(beats_, 1, nullptr); }

 private:
  const HANDLE mutex_;
  const HANDLE beats_;
  bool held_ = false;
};

}  // namespace

std::unique_ptr<FolderLock> SystemFolderLocks::Open(const std::string& program_folder) {
  const std::string mutex_name = ObjectName(program_folder, "turn");
  const std::string beats_name = ObjectName(program_folder, "beats");
  const HANDLE mutex = ForEveryone(
      [&](SECURITY_ATTRIBUTES* sa) { return CreateMutexA(sa, FALSE, mutex_name.c_str()); },
      [&] { return OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutex_name.c_str()); });
  if (!mutex) return nullptr;
  const HANDLE beats = ForEveryone(
      [&](SECURITY_ATTRIBUTES* sa) {
        return CreateSemaphoreA(sa, 0, LONG_MAX, beats_name.c_str());
      },
      [&] {
        return OpenSemaphoreA(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, beats_name.c_str());
      });
  if (!beats) {
    CloseHandle(mutex);
    return nullptr;
  }
  return std::make_unique<Win32FolderLock>(mutex, beats);
}
