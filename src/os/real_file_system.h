// The system's own files, chosen by the build: file_system_win32.cc or
// file_system_posix.cc.
#ifndef PYREL_OS_REAL_FILE_SYSTEM_H_
#define PYREL_OS_REAL_FILE_SYSTEM_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "os/file_system.h"

struct RealFileSystem : FileSystem {
  RealFileSystem();
  ~RealFileSystem() override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  uint32_t GetAttributes(const std::string& path) override;
  bool SetAttributes(const std::string& path, uint32_t attributes) override;
  FolderEntries ListFolder(const std::string& folder, Progress* listed = nullptr) override;
  bool DescribeFile(const std::string& path, DirEntry* entry) override;
  bool IsCopyOf(const std::string& from, const std::string& to) override;
  bool IsWholeFile(const std::string& path) override;
  bool CopyToNewFile(const std::string& from, const std::string& to, Progress* copied = nullptr,
                     uint64_t* digest = nullptr) override;
  bool FlushNewFiles(const std::string& folder) override;
  uint64_t FreeBytes(const std::string& folder) override;
  bool IsOnLocalDisk(const std::string& folder) override;
  size_t MostHeldCopies() override;
  bool MoveReplacing(const std::string& from, const std::string& to) override;
  bool MoveReplacingRunning(const std::string& from, const std::string& to) override;
  bool MoveToFreeName(const std::string& from, const std::string& to) override;
  bool IsInUse(const std::string& path) override;
  void SyncFolder(const std::string& folder) override;
  bool RemoveFile(const std::string& path) override;
  bool RemoveUnclaimedFile(const std::string& path) override;
  std::string ReadIniString(const std::string& path, const std::string& section,
                            const std::string& key, const std::string& default_value) override;
  bool ReadFixedFileVersion(const std::string& path, uint32_t* version_ms,
                            uint32_t* version_ls) override;
  std::string UpperCase(const std::string& text) override;
  bool ReadSmallFile(const std::string& path, size_t limit, std::string* content) override;
  bool WriteFileAtomically(const std::string& path, const std::string& content) override;
  std::unique_ptr<FileReader> OpenSmallFile(const std::string& path, size_t limit) override;
  std::unique_ptr<AtomicFileWriter> CreateFileAtomically(const std::string& path) override;
  bool AppendToFile(const std::string& path, const std::string& content) override;
  bool ReplaceSharedFile(const std::string& path, const std::string& content) override;
  SystemError LastError() override;

 private:
  // Releases the claim on a file CopyToNewFile made.
  void Unclaim(const std::string& path);
  void Claim(const std::string& path, intptr_t file);

  // Requests to a share run on worker threads while the sequence goes on
  // with local files: the maps below are shared between them. It is never
  // held across a call that may wait for a share.
  std::mutex mutex_;

  // The files CopyToNewFile made, each held open (and locked) until moved or
  // removed: a file descriptor or a HANDLE.
  std::map<std::string, intptr_t> claimed_;
#ifndef _WIN32
  bool KeepsIdentity(const std::string& folder);
  // Files IsWholeFile found whole, each held open for a copy of it that may
  // follow, oldest first.
  static constexpr size_t kMaxTestedOpen = 16;
  bool KeepTested(const std::string& path, int fd);
  // The descriptor held for |path|, now the caller's; -1 when none is.
  int TakeTested(const std::string& path);
  std::deque<std::pair<std::string, int>> tested_;
  // Per folder, whether its files keep their identity across mounts.
  std::map<std::string, bool> stable_identity_;
#endif
};

#endif  // PYREL_OS_REAL_FILE_SYSTEM_H_
