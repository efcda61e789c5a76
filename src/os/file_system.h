// The files of the program folder, of the share and of the launcher's own
// records: the launcher's only way to them.
//
// Names are 8-bit text in the system's ANSI code page (bytes on POSIX).
// Attribute values are Windows attribute bits; the POSIX build maps them onto
// file modes.
#ifndef PYREL_OS_FILE_SYSTEM_H_
#define PYREL_OS_FILE_SYSTEM_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "os/folder_entries.h"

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

// Why a system call failed: the system's error number (errno; GetLastError
// on Windows) and the system's words for it in UTF-8.
struct SystemError {
  uint32_t code = 0;
  std::string text;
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

struct FileSystem {
  virtual ~FileSystem() = default;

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

  // Upper-casing by the system locale's rules, by which the system compares
  // names where it ignores case.
  virtual std::string UpperCase(const std::string& text) = 0;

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

  // Why the last operation above that failed did: read at once, before
  // another operation.
  virtual SystemError LastError() = 0;
};

// The system's own files, chosen by the build: file_system_win32.cc or
// file_system_posix.cc, with the listing, the copies and the small files in
// rooms of their own beside it.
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

#endif  // PYREL_OS_FILE_SYSTEM_H_
