// A system for a dry run: every read is made for real, every change is
// recorded instead of made, and later reads answer as if the recorded
// changes had been made, so that a run's later steps see what its earlier
// steps would have left.
#ifndef PYREL_CHECK_DRY_RUN_OS_H_
#define PYREL_CHECK_DRY_RUN_OS_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/desktop.h"
#include "os/forwarding_file_system.h"

struct DryRunOs : ForwardingFileSystem, Desktop {
  // A change the run would make: "SetAttributes", "CopyToNewFile",
  // "FlushNewFiles", "MoveReplacing", "MoveReplacingRunning",
  // "MoveToFreeName", "SyncFolder", "RemoveFile" or "WriteFileAtomically"
  // (the record of versions); |to| only for those with two files.
  struct Change {
    std::string operation;
    std::string path;
    std::string to;
    uint32_t attributes = 0;
  };
  struct IniRead {
    std::string path;
    std::string section;
    std::string key;
    std::string value;
  };
  struct Start {
    std::string file;
    std::string directory;
  };

  // |executable_path| is where the launcher is taken to lie.
  DryRunOs(FileSystem& real, std::string executable_path);

  std::vector<Change> changes;
  std::vector<IniRead> ini_reads;
  std::vector<Start> starts;
  std::vector<std::string> messages;

  // The files as the run would leave them. The disk's room and limits,
  // names and errors are the real ones: the plan writes nothing.
  bool FileExists(const std::string& path) override;
  uint32_t GetAttributes(const std::string& path) override;
  bool SetAttributes(const std::string& path, uint32_t attributes) override;
  FolderEntries ListFolder(const std::string& folder, Progress* listed = nullptr) override;
  bool DescribeFile(const std::string& path, DirEntry* entry) override;
  bool IsCopyOf(const std::string& from, const std::string& to) override;
  bool IsWholeFile(const std::string& path) override;
  bool CopyToNewFile(const std::string& from, const std::string& to, Progress* copied = nullptr,
                     uint64_t* digest = nullptr) override;
  bool FlushNewFiles(const std::string& folder) override;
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
  bool WriteFileAtomically(const std::string& path, const std::string& content) override;
  std::unique_ptr<AtomicFileWriter> CreateFileAtomically(const std::string& path) override;
  bool AppendToFile(const std::string& path, const std::string& content) override;
  bool ReplaceSharedFile(const std::string& path, const std::string& content) override;

  // A desktop that shows nothing and starts nothing.
  void SetApplicationTitle(const std::string& title) override;
  std::string OwnExecutablePath() override;
  void ShellStart(const std::string& verb, const std::string& file, const char* parameters,
                  const std::string& directory, int show_command) override;
  void ShowError(const std::string& text) override;

 private:
  // What a path would be after the recorded changes.
  struct View {
    std::string path;  // as the run named it
    bool exists = false;
    std::string content_of;  // the real file whose bytes it would hold
    uint32_t attributes = kInvalidAttributes;
  };

  // The same file has one key however the run spells it: on Windows names
  // are compared without regard to case or to the kind of separator.
  std::string Key(const std::string& path);
  View ViewOf(const std::string& path);
  void Plan(const View& view);
  // Records a move of |from| to |to| and plans its outcome.
  bool Record(const std::string& move, const std::string& from, const std::string& to);
  uint64_t RealSize(const std::string& path);
  const FolderEntries& RealListing(const std::string& folder);

  FileSystem& real_;
  std::string executable_path_;
  std::map<std::string, View> planned_;  // by Key
  // The real folders do not change during a dry run, so each is listed once.
  std::map<std::string, FolderEntries> listings_;
};

#endif  // PYREL_CHECK_DRY_RUN_OS_H_
