// The launcher's only way to the operating system.
//
// Names are 8-bit text in the system's ANSI code page (bytes on POSIX).
// Attribute values are Windows attribute bits; the POSIX build maps them onto
// file modes. RealOs is chosen by the build: os_win32.cc or os_posix.cc.
#ifndef PYREL_OS_OS_H_
#define PYREL_OS_OS_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;  // a link
// What an attribute read gives when the file cannot be read.
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;

#ifdef _WIN32
constexpr char kPathSeparator = '\\';
// What ends the folder part of a full path.
constexpr char kFolderEnds[] = "\\:";
#else
constexpr char kPathSeparator = '/';
constexpr char kFolderEnds[] = "/";
#endif

constexpr int kShowNormal = 1;  // SW_SHOWNORMAL

// |text| without one pair of surrounding double quotes, if it has them.
inline std::string Unquoted(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
  return text.substr(1, text.size() - 2);
}

// File times count these ticks: nanoseconds since 1970 on POSIX, the
// FILETIME's 100 nanoseconds since 1601 on Windows.
#ifdef _WIN32
constexpr int64_t kFileTicksPerSecond = 10'000'000;
#else
constexpr int64_t kFileTicksPerSecond = 1'000'000'000;
#endif

// What tells that a file is still the one seen before, without opening it:
// whatever the system gives with the size at no extra cost, zero where it
// gives nothing. POSIX: modification and status-change times and the
// device and inode numbers, except on a FUSE file system, whose inode
// numbers change with every mount and whose change time is the
// modification time. Windows: last-write and creation times; the folder
// listing also gives the change time, the file ID and the volume's serial
// number where the file system reports them, which a single status call
// cannot get without opening the file. So compare facts only with facts
// from the same call.
struct FileFacts {
  int64_t modified = 0;
  int64_t changed = 0;  // status change (POSIX), change time (Windows)
  int64_t created = 0;  // creation (Windows)
  uint64_t volume = 0;
  uint64_t file_id = 0;

  bool operator==(const FileFacts&) const = default;
  // The latest of the times: a file changed after it may look unchanged.
  int64_t Newest() const { return std::max({modified, changed, created}); }
};

// A file whose newest time lies no more than this before the moment its
// facts were taken may change again within the same time-stamp tick (2 s on
// FAT, 1 s on some SMB servers) and keep them, or lie on a file server whose
// clock runs behind by up to the rest: its facts do not show it unchanged.
constexpr int64_t kUnsettledTicks = 5 * kFileTicksPerSecond;

// What a start keeps of a file's facts: a fingerprint of all five, and
// whether they had settled when taken. Two prints are equal only for the
// same facts settled alike, and only settled ones tell a file unchanged.
struct FactsPrint {
  uint64_t bits = 0;  // the lowest: settled

  bool operator==(const FactsPrint&) const = default;
  bool settled() const { return bits & 1; }
};
// The print of |facts| taken at |taken_at| (the system clock, before they
// were read).
FactsPrint PrintOf(const FileFacts& facts, int64_t taken_at);

// Why a system call failed: the system's error number (errno; GetLastError
// on Windows) and the system's words for it in UTF-8.
struct SystemError {
  uint32_t code = 0;
  std::string text;
};

// A moment on the local clock, with how far that clock is ahead of UTC.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  int utc_offset_minutes = 0;
};
// How far a request has come, for a watcher on another thread: the bytes a
// copy has written, the entries a listing has read.
using Progress = std::atomic<uint64_t>;

// Files a start holds open at most: each staged copy waits open until it is
// put in place, and every open file costs the system memory. Of those, what
// the start's other files need: the share's files in flight, the record,
// the log.
constexpr size_t kOpenFilesAtMost = 16384;
constexpr size_t kOpenFilesBesideCopies = 64;

// What a listing gives of one entry of a folder, or a status call of one
// file. Its name is kept in its listing's names, packed with the others.
struct DirEntry {
  uint32_t name_at = 0;  // where in its listing's names its name begins
  uint32_t attributes = 0;
  uint64_t size = 0;
  FactsPrint facts;
};

// A folder's entries as one listing gave them: the names one after another,
// each ending in a NUL, and a row of fixed size an entry, so that a big
// folder costs little more than its names.
class FolderEntries {
 public:
  FolderEntries() = default;
  // An entry, nothing known of it yet but its name, for each name |packed|
  // holds one after another, each ending in a NUL: made at its exact size.
  explicit FolderEntries(std::string packed);

  // Adds an entry of |name|, which has no NUL.
  DirEntry& Add(std::string_view name, uint64_t size = 0, uint32_t attributes = 0,
                FactsPrint facts = {});
  // Lets go of the room a growing listing kept.
  void ShrinkToFit();
  // Removes the entries |gone| says so of; their names stay, unused.
  template <typename Gone>
  void RemoveIf(Gone gone) {
    std::erase_if(rows_, gone);
  }

  // Lets each entry whose name |other| holds as well, as |find| finds it
  // there, take the name from |other| and go without its own: two listings
  // of one release's folders hold the same names. |other| must outlive
  // these entries, its names unchanged.
  void TakeNamesFrom(const FolderEntries& other,
                     const std::function<const DirEntry*(std::string_view)>& find);

  std::string_view Name(const DirEntry& entry) const {
    if (entry.name_at & kTakenName) return borrowed_->data() + (entry.name_at & ~kTakenName);
    return names_.data() + entry.name_at;
  }
  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  DirEntry& operator[](size_t at) { return rows_[at]; }
  const DirEntry& operator[](size_t at) const { return rows_[at]; }
  std::vector<DirEntry>::iterator begin() { return rows_.begin(); }
  std::vector<DirEntry>::iterator end() { return rows_.end(); }
  std::vector<DirEntry>::const_iterator begin() const { return rows_.begin(); }
  std::vector<DirEntry>::const_iterator end() const { return rows_.end(); }

 private:
  // Marks a name_at that points into |borrowed_|.
  static constexpr uint32_t kTakenName = uint32_t{1} << 31;

  std::string names_;
  const std::string* borrowed_ = nullptr;
  std::vector<DirEntry> rows_;
};

// A file read piece by piece, so that a large one costs no more memory than
// the piece: Read gives up to |size| bytes, fewer only at the end, and 0
// past the end or once reading failed. Closed when destroyed.
struct FileReader {
  virtual ~FileReader() = default;
  virtual size_t Read(char* buffer, size_t size) = 0;
};

// A file written piece by piece beside the one it replaces: nothing takes
// the place of the old one until Commit, and a writer destroyed without it
// leaves nothing behind. Commit fails when any write failed.
struct AtomicFileWriter {
  virtual ~AtomicFileWriter() = default;
  virtual bool Write(std::string_view bytes) = 0;
  virtual bool Commit() = 0;
};

struct OsInterface {
  virtual ~OsInterface() = default;

  // Application: the title of the hidden main window that owns the message
  // box and the shell start; the full path of the running executable.
  virtual void SetApplicationTitle(const std::string& title) = 0;
  virtual std::string OwnExecutablePath() = 0;

  // Links (symbolic links; reparse points on Windows) are never followed by
  // the file operations below, so that a link in the program folder cannot
  // lead a change outside it: a link is an entry of its own, never a
  // directory, never read-only, listed with size 0 and kAttrReparsePoint,
  // whatever it points to. Only DirectoryExists follows links, because the
  // new-version folder may be reached through one and is only read.

  // True only for an existing entry that is not a directory; a link is one,
  // dangling or not.
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;

  // kInvalidAttributes when the file cannot be read. A link gives
  // kAttrReparsePoint (with kAttrHidden for a dot name on POSIX).
  virtual uint32_t GetAttributes(const std::string& path) = 0;
  // Fails for a link, and on POSIX also for a file with more than one name,
  // because its other names may lie outside the folder.
  virtual bool SetAttributes(const std::string& path, uint32_t attributes) = 0;

  // Every entry of |folder| (which ends in a separator), hidden, system and
  // directory entries included, in the order the system gives them. Empty
  // when the folder cannot be listed. Directories and links list with size
  // 0, as they do on Windows. |listed|, when given, grows as entries are
  // read and described, for a watcher on another thread.
  virtual FolderEntries ListFolder(const std::string& folder, Progress* listed = nullptr) = 0;
  // What a listing would give for |path| (without its name), from one
  // status call that opens nothing; on Windows without the facts only a
  // listing gives. False when there is no such entry.
  virtual bool DescribeFile(const std::string& path, DirEntry* entry) = 0;

  // True when |to| is already what a copy of |from| would make of it: a plain
  // file with the same content, size, modification time and attributes (on
  // POSIX also this process's owner and group, and no other name).
  virtual bool IsCopyOf(const std::string& from, const std::string& to) = 0;
  // False for a file that shows it is still being written: a PE file whose
  // headers declare more bytes than it holds. The same rule on every system,
  // so that the check program foretells it. A copy of |path| that follows
  // may be made from the same open, of the file found whole.
  virtual bool IsWholeFile(const std::string& path) = 0;
  // Copies content and attributes of |from| into |to|, which must not exist
  // yet (a link of either name is never followed). Fails when |from| changed
  // while it was read (its size or modification time differ after the copy
  // from before it): a file on a share may be written while it is read. On
  // failure nothing of |to| is left behind. The content may wait in the
  // cache until FlushNewFiles. |copied|, when given, counts the bytes
  // written so far, for a watcher on another thread. |digest|, when given,
  // gets the ContentDigest of what was written, computed as it is written
  // where the bytes pass through this process, read back from the new
  // file, still in the cache, where the system copied them itself.
  // |to| belongs to this process, and RemoveUnclaimedFile in any process
  // passes it over, until it is moved or removed or this process ends.
  virtual bool CopyToNewFile(const std::string& from, const std::string& to,
                             Progress* copied = nullptr, uint64_t* digest = nullptr) = 0;
  // Puts on the disk the content of every file that CopyToNewFile made in
  // |folder| and that has not been moved or removed yet.
  virtual bool FlushNewFiles(const std::string& folder) = 0;
  // The bytes this user may still write on the disk that holds |folder|;
  // 0 when the system does not say.
  virtual uint64_t FreeBytes(const std::string& folder) = 0;
  // True when |folder| lies on a file system of this machine's own disks,
  // one known to ask no server: no request to it can wait for a server that
  // stopped answering. False when the system does not say.
  virtual bool IsOnLocalDisk(const std::string& folder) = 0;
  // How many files CopyToNewFile made this process may hold at once, room
  // kept for the other files a start opens. On POSIX the process's limit of
  // open files is raised for them as far as the system lets it; a program
  // ShellStart starts gets the limit the process began with.
  virtual size_t MostHeldCopies() = 0;
  // Puts |from| in the place of |to| in one atomic step; both stay as they
  // were on failure. A link named |to| is itself replaced. Fails for a
  // destination held open by a running program where the system protects
  // such files. Durable once SyncFolder returns.
  virtual bool MoveReplacing(const std::string& from, const std::string& to) = 0;
  // As MoveReplacing, and also where |to| is a running program's file, for
  // systems that replace such a file in one step: a rename on POSIX;
  // FileRenameInfoEx with POSIX semantics on Windows 10 1607 and later, where
  // the file system takes it. Fails elsewhere, both as they were.
  virtual bool MoveReplacingRunning(const std::string& from, const std::string& to) = 0;
  // Gives |from| the name |to|, which must be free: fails where |to| exists.
  // A running program's file may be moved so.
  virtual bool MoveToFreeName(const std::string& from, const std::string& to) = 0;
  // True when the system says before any copy is made that |path| cannot be
  // replaced now: on Windows a running program's file or one held open
  // without delete sharing. A POSIX rename replaces any file, so never there.
  virtual bool IsInUse(const std::string& path) = 0;
  // Puts on the disk the renames made in |folder|.
  virtual void SyncFolder(const std::string& folder) = 0;
  // Removes a file, read-only or not; a link is removed, not its target.
  virtual bool RemoveFile(const std::string& path) = 0;
  // Removes a file unless a running process made it with CopyToNewFile and
  // holds it still.
  virtual bool RemoveUnclaimedFile(const std::string& path) = 0;

  // The profile-function string read: at most 2047 characters of the value,
  // |default_value| when the file, section or key is missing.
  virtual std::string ReadIniString(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& default_value) = 0;

  // The fixed file version of the version resource (dwFileVersionMS and
  // dwFileVersionLS). False when there is none or it cannot be read.
  virtual bool ReadFixedFileVersion(const std::string& path, uint32_t* version_ms,
                                    uint32_t* version_ls) = 0;

  // Makes ready now what ShellStart will use, before files on a share that
  // may stop answering are opened: on POSIX a process made later takes a
  // copy of every open file and closes it on exec, and closing a file of a
  // stopped FUSE server waits for the server. Nothing to do elsewhere.
  virtual void PrepareShellStart() {}
  // The shell start (ShellExecute): owner is the hidden main window; the result is not
  // reported because nobody acts on it.
  virtual void ShellStart(const std::string& verb, const std::string& file, const char* parameters,
                          const std::string& directory, int show_command) = 0;

  // A modal error message with one OK button; returns once it is closed.
  // |text| is Windows-1251.
  virtual void ShowError(const std::string& text) = 0;

  // Upper-casing by the system locale's rules.
  virtual std::string UpperCase(const std::string& text) = 0;

  virtual unsigned ProcessId() = 0;

  // The launcher's folder in the user's local cache, ending in a separator
  // (%LOCALAPPDATA%, else $XDG_CACHE_HOME or ~/.cache); empty when the user
  // has none. It need not exist yet.
  virtual std::string CacheFolder() = 0;
  // The whole of a file of at most |limit| bytes. False when it is missing,
  // unreadable or larger.
  virtual bool ReadSmallFile(const std::string& path, size_t limit, std::string* content) = 0;
  // Makes |path| hold |content| in one step: written beside it under a name
  // of this process, then renamed over it, so that a reader sees the old
  // file or the new one whole. Makes the missing folders on the way.
  virtual bool WriteFileAtomically(const std::string& path, const std::string& content) = 0;
  // The same two piece by piece. Null when the file cannot be opened, is
  // not a plain file or is larger than |limit|; null when the writer cannot
  // be made. By default whole, through the two above, which serves a
  // layer that holds files in memory anyway.
  virtual std::unique_ptr<FileReader> OpenSmallFile(const std::string& path, size_t limit);
  virtual std::unique_ptr<AtomicFileWriter> CreateFileAtomically(const std::string& path);
  // The system clock in file-time ticks.
  virtual int64_t CurrentFileTime() = 0;

  // What a start leaves for the administrator to read.
  // Adds |content| to the end of |path| in one write of a file opened for
  // appending only (O_APPEND; FILE_APPEND_DATA on Windows), so that writers
  // at once never mix within one call's content. Makes the file, and the
  // missing folders on the way as WriteFileAtomically does.
  virtual bool AppendToFile(const std::string& path, const std::string& content) = 0;
  // Puts |content| in |path| whole, through a temporary file beside it that
  // is renamed over it, readable by others. Makes no folder: fails where the
  // folder is missing.
  virtual bool ReplaceSharedFile(const std::string& path, const std::string& content) = 0;
  // The computer's name and the user's, UTF-8; empty when the system gives none.
  virtual std::string MachineName() = 0;
  virtual std::string UserName() = 0;
  virtual LocalTime CurrentLocalTime() = 0;
  // A clock that only moves forward, for how long steps take.
  virtual int64_t SteadyMicroseconds() = 0;
  // Why the last operation above that failed did: read at once, before
  // another operation.
  virtual SystemError LastError() = 0;
};

// Every byte |file| gives, into |content|; false for a null |file|.
bool ReadWhole(FileReader* file, std::string* content);
// Writes |content| through |file| and commits it; false when |file| is null
// or either step fails.
bool WriteWhole(std::unique_ptr<AtomicFileWriter> file, std::string_view content);

// |path| made absolute the way the system names a running program's own
// file, so that a folder given by hand reads as a launcher lying there would
// read it: GetFullPathNameA on Windows; elsewhere the real path with links
// resolved, as /proc/self/exe gives it. Empty when it cannot be made.
std::string FullPath(const std::string& path);

struct RealOs : OsInterface {
  RealOs();
  ~RealOs() override;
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
#ifndef _WIN32
  void PrepareShellStart() override;
#endif
  void ShellStart(const std::string& verb, const std::string& file, const char* parameters,
                  const std::string& directory, int show_command) override;
  void ShowError(const std::string& text) override;
  std::string UpperCase(const std::string& text) override;
  unsigned ProcessId() override;
  std::string CacheFolder() override;
  bool ReadSmallFile(const std::string& path, size_t limit, std::string* content) override;
  bool WriteFileAtomically(const std::string& path, const std::string& content) override;
  std::unique_ptr<FileReader> OpenSmallFile(const std::string& path, size_t limit) override;
  std::unique_ptr<AtomicFileWriter> CreateFileAtomically(const std::string& path) override;
  int64_t CurrentFileTime() override;
  bool AppendToFile(const std::string& path, const std::string& content) override;
  bool ReplaceSharedFile(const std::string& path, const std::string& content) override;
  std::string MachineName() override;
  std::string UserName() override;
  LocalTime CurrentLocalTime() override;
  int64_t SteadyMicroseconds() override;
  SystemError LastError() override;

 private:
  // Releases the claim on a file CopyToNewFile made.
  void Unclaim(const std::string& path);
  void Claim(const std::string& path, intptr_t file);

  // Requests to a share run on worker threads while the sequence goes on
  // with local files: the maps below are shared between them. It is never
  // held across a call that may wait for a share.
  std::mutex mutex_;

  void* main_window_ = nullptr;  // HWND on Windows
  std::string title_;
  // The files CopyToNewFile made, each held open (and locked) until moved or
  // removed: a file descriptor or a HANDLE.
  std::map<std::string, intptr_t> claimed_;
#ifndef _WIN32
  // The process PrepareShellStart made, waiting for what to start: its pid
  // and the pipe it reads.
  int starter_pid_ = -1;
  int starter_pipe_ = -1;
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

#endif  // PYREL_OS_OS_H_
