// An in-memory system for the launcher's logic: files and folders in maps,
// the shell starts and messages recorded, and any operation able to fail.
#ifndef PYREL_TESTS_FAKE_OS_H_
#define PYREL_TESTS_FAKE_OS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launch_context.h"
#include "os/system.h"

// A path under the fake's root, with the platform's separator: P("a", "b").
std::string FakePath(const std::string& relative);

struct FakeOs : FileSystem, Desktop, Workstation {
  struct File {
    std::string content;
    uint32_t attributes = kAttrNormal;
    // dwFileVersionMS, dwFileVersionLS of a version resource, if any.
    std::optional<std::pair<uint32_t, uint32_t>> version;
    // Kept as a POSIX file system keeps them: a new file gets a new
    // identity, and every change of content, attributes or name moves the
    // change time to the clock. Changing |content| directly is a change
    // behind the system's back.
    FileFacts facts;
  };
  struct ShellCall {
    std::string verb;
    std::string file;
    const char* parameters;
    std::string directory;
    int show_command;
  };

  FakeOs();
  // Waits for the copies still running on a worker that a run stopped
  // waiting for: they read this object until they return.
  ~FakeOs() override;

  // Setting up. Folders are made as needed.
  void AddFile(const std::string& path, const std::string& content,
               uint32_t attributes = kAttrNormal);
  void AddVersionedFile(const std::string& path, const std::string& version,
                        const std::string& content = "MZ versioned");
  void AddFolder(const std::string& path);
  // Every later call of |operation| ("CopyToNewFile", "MoveReplacing", ...)
  // on |path| fails (for CopyToNewFile and MoveToFreeName, either path).
  void FailOn(const std::string& operation, const std::string& path);
  // The next call of |operation| on |path| fails; the calls after it do not.
  void FailOnceOn(const std::string& operation, const std::string& path);
  // Every later call of |operation| on |path| throws, as an allocation that
  // fails would.
  void ThrowOn(const std::string& operation, const std::string& path);
  // Every later call of |operation| on |path| waits, before it does
  // anything, until Release(): a share whose server stopped answering.
  // Only the operations a share is asked for can hang (DirectoryExists,
  // IsOnLocalDisk, ListFolder, DescribeFile, IsCopyOf and CopyToNewFile by
  // their source, IsWholeFile, ReadFixedFileVersion, ReadIniString).
  void HangOn(const std::string& operation, const std::string& path);
  // Each later call of |operation| on |path| (one HangOn could hold) makes
  // as many calls of the system as |answers| holds, each answered after its
  // time: a request over a slow link, or one whose server falls silent
  // halfway through it.
  void AnswerSlowlyOn(const std::string& operation, const std::string& path,
                      std::vector<std::chrono::milliseconds> answers);
  // Lets the waiting calls go on, and returns once they have returned; from
  // then on no call waits until HangOn is called again.
  void Release();
  // How many calls wait for Release() now.
  unsigned HeldCalls() const;
  // |opened| as it is now, while calls may still run on other threads.
  std::vector<std::string> OpenedNow() const;

  // The fake standing for every part of the system; the same with its
  // files reached through |files|.
  System AsSystem() { return {this, this, this}; }
  System Through(FileSystem& files) { return {&files, this, this}; }

  std::string Content(const std::string& path) const;
  // Full paths of every file, sorted.
  std::vector<std::string> FilePaths() const;

  std::map<std::string, File> files;
  // What FreeBytes answers: 0, the system does not say.
  uint64_t free_bytes = 0;
  // Folders IsOnLocalDisk says lie on a disk of this machine; any other may
  // be a share.
  std::set<std::string> local_disk_folders;
  size_t most_held_copies = 1000;
  std::set<std::string> folders;  // each ending in a separator
  std::string executable_path;
  std::string title;
  std::vector<std::string> shown;
  std::vector<ShellCall> started;
  // Every operation that changes something, as "Operation path".
  std::vector<std::string> changes;
  std::vector<std::string> listed;  // folders listed, in order
  // Paths whose status alone was asked (DescribeFile, GetAttributes,
  // FileExists), in order.
  std::vector<std::string> looked_at;
  // Paths whose content was read (a version, a comparison, a check that the
  // file is whole, a small file outside the cache folder), in order.
  std::vector<std::string> opened;
  // The calls HangOn could hold that ran on another thread than the one that
  // made the fake, as "Operation path"; to be read once no other thread runs.
  std::vector<std::string> asked_on_other_threads;
  std::set<std::pair<std::string, std::string>> failures;
  std::set<std::pair<std::string, std::string>> failing_once;
  std::set<std::pair<std::string, std::string>> throwing;
  unsigned process_id = 4242;
  // Files another running launcher is writing: RemoveUnclaimedFile leaves them.
  std::set<std::string> claimed_elsewhere;
  // Files still being written: their headers promise more than they hold.
  std::set<std::string> being_written;
  // Room on the disk: the content of all files together may not exceed it.
  uint64_t capacity = UINT64_MAX;
  // The user's cache folder; none unless a test gives one.
  std::string cache_folder;
  // The clock, in file-time ticks; files made or changed take its time.
  int64_t now = 1'000'000 * kFileTicksPerSecond;
  // Files running programs were started from, as Windows guards them: moved
  // to a free name, never replaced or removed, unless the system replaces
  // them in one step. The mark follows the file when it moves.
  std::set<std::string> running;
  bool replaces_running_in_one_step = false;
  // Files held open without delete sharing: IsInUse says so.
  std::set<std::string> held_open;
  std::string machine_name = "WS-042";
  std::string user_name = "ivan";
  LocalTime local_time = {2026, 12, 17, 8, 2, 13, 412'000, 120};
  // The steady clock moves on by |steady_step| microseconds at each reading.
  int64_t steady_clock = 0;
  int64_t steady_step = 100;
  // What LastError gives after an operation made to fail.
  SystemError injected_error = {5, "Access is denied."};
  // A copy or a listing that takes |steps| times |step|, telling its
  // progress after each step unless told not to: a big file, or a big folder,
  // over a slow link.
  struct SlowRequest {
    int steps = 0;
    std::chrono::milliseconds step{0};
    bool tells_progress = true;
  } slow_copy, slow_listing;

  void SetApplicationTitle(const std::string& title) override;
  std::string OwnExecutablePath() override;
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
  size_t MostHeldCopies() override { return most_held_copies; }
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
  void ShellStart(const std::string& verb, const std::string& file, const char* parameters,
                  const std::string& directory, int show_command) override;
  void ShowError(const std::string& text) override;
  std::string UpperCase(const std::string& text) override;
  unsigned ProcessId() override;
  std::string CacheFolder() override;
  bool ReadSmallFile(const std::string& path, size_t limit, std::string* content) override;
  bool WriteFileAtomically(const std::string& path, const std::string& content) override;
  int64_t CurrentFileTime() override;
  bool AppendToFile(const std::string& path, const std::string& content) override;
  bool ReplaceSharedFile(const std::string& path, const std::string& content) override;
  std::string MachineName() override;
  std::string UserName() override;
  LocalTime CurrentLocalTime() override;
  int64_t SteadyMicroseconds() override;
  SystemError LastError() override;

 private:
  // Also sets what LastError gives.
  // Holds a call HangOn names until Release(), and tells Release() once the
  // call has returned; then answers as slowly as AnswerSlowlyOn says.
  class HangPoint {
   public:
    HangPoint(FakeOs& os, const std::string& operation, const std::string& path);
    ~HangPoint();

   private:
    FakeOs& os_;
    bool held_ = false;
    bool slow_ = false;
  };

  bool Fails(const std::string& operation, const std::string& path);
  bool Move(const std::string& operation, const std::string& from, const std::string& to);
  uint64_t UsedSpace() const;
  // A new identity and the clock's time, as a file gets when it is made.
  FileFacts NewFacts();
  // What a listing or a status call at |now| gives of |file|.
  DirEntry EntryOf(const File& file) const;

  uint64_t next_file_id_ = 1;
  std::thread::id made_on_ = std::this_thread::get_id();
  // Copies and listings still running, which may be slow and outlive the
  // wait of a caller that gave up on them; the destructor waits for them.
  // Shared with a copy of the fake, as the maps' lock is.
  std::shared_ptr<std::atomic<unsigned>> slow_calls_running_ =
      std::make_shared<std::atomic<unsigned>>(0);
  // Share requests run on worker threads, several at once: every operation
  // holds this while it looks at or changes the maps. A copy of the fake
  // shares it, as it shares the hangs.
  std::shared_ptr<std::recursive_mutex> mutex_ = std::make_shared<std::recursive_mutex>();
  // Each thread has its own, as the system's own.
  std::map<std::thread::id, SystemError> last_errors_;
  struct Hangs {
    std::set<std::pair<std::string, std::string>> calls;
    std::map<std::pair<std::string, std::string>, std::vector<std::chrono::milliseconds>> slow;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    unsigned held = 0;
  };
  std::shared_ptr<Hangs> hangs_ = std::make_shared<Hangs>();
};

// The record of a run over |os| that has resolved Vestinel.exe in the
// program folder FakePath("Suite/"), which exists.
LaunchContext VestinelContext(FakeOs& os);

#endif  // PYREL_TESTS_FAKE_OS_H_
