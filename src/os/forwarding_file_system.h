// A file system that passes every operation on to another: the base of a
// layer that changes only some of them.
#ifndef PYREL_OS_FORWARDING_FILE_SYSTEM_H_
#define PYREL_OS_FORWARDING_FILE_SYSTEM_H_

#include <memory>
#include <string>

#include "os/file_system.h"

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& wrapped) : wrapped_(wrapped) {}

  bool FileExists(const std::string& path) override { return Wrapped().FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return Wrapped().DirectoryExists(path); }
  uint32_t GetAttributes(const std::string& path) override { return Wrapped().GetAttributes(path); }
  bool SetAttributes(const std::string& path, uint32_t attributes) override {
    return Wrapped().SetAttributes(path, attributes);
  }
  FolderEntries ListFolder(const std::string& folder, Progress* listed = nullptr) override {
    return Wrapped().ListFolder(folder, listed);
  }
  bool DescribeFile(const std::string& path, DirEntry* entry) override {
    return Wrapped().DescribeFile(path, entry);
  }
  bool IsCopyOf(const std::string& from, const std::string& to) override {
    return Wrapped().IsCopyOf(from, to);
  }
  bool IsWholeFile(const std::string& path) override { return Wrapped().IsWholeFile(path); }
  bool CopyToNewFile(const std::string& from, const std::string& to, Progress* copied = nullptr,
                     uint64_t* digest = nullptr) override {
    return Wrapped().CopyToNewFile(from, to, copied, digest);
  }
  bool FlushNewFiles(const std::string& folder) override { return Wrapped().FlushNewFiles(folder); }
  uint64_t FreeBytes(const std::string& folder) override { return Wrapped().FreeBytes(folder); }
  bool IsOnLocalDisk(const std::string& folder) override { return Wrapped().IsOnLocalDisk(folder); }
  size_t MostHeldCopies() override { return Wrapped().MostHeldCopies(); }
  bool MoveReplacing(const std::string& from, const std::string& to) override {
    return Wrapped().MoveReplacing(from, to);
  }
  bool MoveReplacingRunning(const std::string& from, const std::string& to) override {
    return Wrapped().MoveReplacingRunning(from, to);
  }
  bool MoveToFreeName(const std::string& from, const std::string& to) override {
    return Wrapped().MoveToFreeName(from, to);
  }
  bool IsInUse(const std::string& path) override { return Wrapped().IsInUse(path); }
  void SyncFolder(const std::string& folder) override { Wrapped().SyncFolder(folder); }
  bool RemoveFile(const std::string& path) override { return Wrapped().RemoveFile(path); }
  bool RemoveUnclaimedFile(const std::string& path) override {
    return Wrapped().RemoveUnclaimedFile(path);
  }
  std::string ReadIniString(const std::string& path, const std::string& section,
                            const std::string& key, const std::string& default_value) override {
    return Wrapped().ReadIniString(path, section, key, default_value);
  }
  bool ReadFixedFileVersion(const std::string& path, uint32_t* version_ms,
                            uint32_t* version_ls) override {
    return Wrapped().ReadFixedFileVersion(path, version_ms, version_ls);
  }
  std::string UpperCase(const std::string& text) override { return Wrapped().UpperCase(text); }
  bool ReadSmallFile(const std::string& path, size_t limit, std::string* content) override {
    return Wrapped().ReadSmallFile(path, limit, content);
  }
  bool WriteFileAtomically(const std::string& path, const std::string& content) override {
    return Wrapped().WriteFileAtomically(path, content);
  }
  std::unique_ptr<FileReader> OpenSmallFile(const std::string& path, size_t limit) override {
    return Wrapped().OpenSmallFile(path, limit);
  }
  std::unique_ptr<AtomicFileWriter> CreateFileAtomically(const std::string& path) override {
    return Wrapped().CreateFileAtomically(path);
  }
  bool AppendToFile(const std::string& path, const std::string& content) override {
    return Wrapped().AppendToFile(path, content);
  }
  bool ReplaceSharedFile(const std::string& path, const std::string& content) override {
    return Wrapped().ReplaceSharedFile(path, content);
  }
  SystemError LastError() override { return Wrapped().LastError(); }

 protected:
  // The file system an operation is passed on to, for each call: a layer
  // that keeps state of its own about the last call may note it here.
  virtual FileSystem& Wrapped() { return wrapped_; }

 private:
  FileSystem& wrapped_;
};

#endif  // PYREL_OS_FORWARDING_FILE_SYSTEM_H_
