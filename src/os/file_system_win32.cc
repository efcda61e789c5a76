// The files on Windows, through the ANSI functions: names are text in the
// system's ANSI code page and compared as the file system compares them.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "os/pe_version.h"
#include "os/real_file_system.h"
#include "os/temporary_names.h"
#include "os/win32_calls.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Declared by the headers only for programs that require Windows 10; this one
// also runs on older systems, which refuse the class.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// The claim on a copy in progress: one byte locked far past any end of file,
// so that it keeps no reader from the content. Byte-range locks die with
// their process, unlike the process id in the name, which is reused.
bool LockClaim(HANDLE file, DWORD flags) {
  OVERLAPPED at = {};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  return LockFileEx(file, flags, 0, 1, 0, &at);
}

HANDLE OpenShared(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A read-only file can be opened for writing only once the flag is off.
bool FlushToDisk(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const bool read_only = attributes & FILE_ATTRIBUTE_READONLY;
  if (read_only) SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  bool flushed = false;
  if (file != INVALID_HANDLE_VALUE) {
    flushed = FlushFileBuffers(file);
    CloseHandle(file);
  }
  if (read_only) SetFileAttributesA(path.c_str(), attributes);
  return flushed;
}

bool SameContent(HANDLE a, HANDLE b) {
  std::vector<char> left(1 << 18), right(1 << 18);
  for (;;) {
    DWORD got = 0, got_too = 0;
    if (!ReadFile(a, left.data(), static_cast<DWORD>(left.size()), &got, nullptr) ||
        !ReadFile(b, right.data(), static_cast<DWORD>(right.size()), &got_too, nullptr) ||
        got != got_too)
      return false;
    if (got == 0) return true;
    if (memcmp(left.data(), right.data(), got) != 0) return false;
  }
}

uint64_t Size(DWORD high, DWORD low) {
  return uint64_t{high} << 32 | low;
}

// What FindFirstFileA and the attribute read both give. The change time and
// the file ID take a handle of the file, or of its folder.
FileFacts FactsOf(const FILETIME& last_write, const FILETIME& creation) {
  FileFacts facts;
  facts.modified = Ticks(last_write);
  facts.created = Ticks(creation);
  return facts;
}

// A function of kernel32.dll, null where this system has none of that name.
template <typename Function>
Function* KernelFunction(const char* name) {
  const FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), name);
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(found));
}

// The code page the ANSI file functions give names in.
UINT FileNameCodePage() {
  return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

// A name as the ANSI file functions give it: converted with best fit, a
// character the code page lacks becoming '?'.
std::string Narrow(const wchar_t* text, size_t length, UINT code_page) {
  const int wide_length = static_cast<int>(length);
  const int size =
      WideCharToMultiByte(code_page, 0, text, wide_length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, text, wide_length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

FileFacts FactsOf(const FILE_ID_BOTH_DIR_INFO& info, uint64_t volume) {
  FileFacts facts;
  facts.modified = info.LastWriteTime.QuadPart;
  facts.created = info.CreationTime.QuadPart;
  facts.changed = info.ChangeTime.QuadPart;
  facts.file_id = static_cast<uint64_t>(info.FileId.QuadPart);
  facts.volume = volume;
  return facts;
}

// The listing through a handle of the folder itself, which gives with each
// entry what FindFirstFileA gives and also its change time and file ID, and
// opens no file. A file replaced by a rename has another file ID, even where
// NTFS "tunneling" gives it the creation time of the file whose name it took
// moments after; one rewritten with its times put back has a new change
// time. It is the listing itself rather than a second one merged by name
// into FindFirstFileA's: over a share every listing costs requests, and the
// names come out as the ANSI functions give them. False, and |entries|
// untouched, where the system, the file system or its redirector cannot
// list this way; the listing is then FindFirstFileA's, without these facts.
bool ListThroughFolderHandle(const std::string& folder, int64_t listed_at, FolderEntries* entries,
                             Progress* listed) {
  // Looked up, not imported: a 64-bit system older than Vista lacks them and
  // still runs the launcher, with the plain listing.
  static const auto list =
      KernelFunction<decltype(GetFileInformationByHandleEx)>("GetFileInformationByHandleEx");
  static const auto volume_of =
      KernelFunction<decltype(GetVolumeInformationByHandleW)>("GetVolumeInformationByHandleW");
  if (!list) return false;
  const HANDLE handle =
      CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD volume = 0;
  if (volume_of) volume_of(handle, nullptr, 0, &volume, nullptr, nullptr, nullptr, 0);
  const UINT code_page = FileNameCodePage();
  FolderEntries found;
  std::vector<uint64_t> buffer(8192);  // 64 KiB, aligned for the records
  FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
  while (list(handle, next, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
    next = FileIdBothDirectoryInfo;
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto& info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      found.Add(Narrow(info.FileName, info.FileNameLength / sizeof(wchar_t), code_page),
                static_cast<uint64_t>(info.EndOfFile.QuadPart), info.FileAttributes,
                PrintOf(FactsOf(info, volume), listed_at));
      if (listed) ++*listed;
      if (info.NextEntryOffset == 0) break;
      at += info.NextEntryOffset;
    }
  }
  const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
  CloseHandle(handle);
  if (whole) *entries = std::move(found);
  return whole;
}

// Each missing folder on the way.
void MakeFolders(const std::string& folder) {
  for (size_t end = folder.find_first_of("\\/", 3); end != std::string::npos;
       end = folder.find_first_of("\\/", end + 1))
    CreateDirectoryA(folder.substr(0, end).c_str(), nullptr);
}

bool SizeAndTime(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, data);
}

bool SameSizeAndTime(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
  return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

}  // namespace

RealFileSystem::RealFileSystem() = default;

RealFileSystem::~RealFileSystem() {
  for (const auto& [path, file] : claimed_) CloseHandle(reinterpret_cast<HANDLE>(file));
}

void RealFileSystem::Claim(const std::string& path, intptr_t file) {
  std::lock_guard lock(mutex_);
  claimed_[path] = file;
}

void RealFileSystem::Unclaim(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = claimed_.find(path);
  if (found == claimed_.end()) return;
  CloseHandle(reinterpret_cast<HANDLE>(found->second));
  claimed_.erase(found);
}

bool RealFileSystem::FileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RealFileSystem::DirectoryExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

uint32_t RealFileSystem::GetAttributes(const std::string& path) {
  return GetFileAttributesA(path.c_str());
}

bool RealFileSystem::SetAttributes(const std::string& path, uint32_t attributes) {
  return SetFileAttributesA(path.c_str(), attributes);
}

FolderEntries RealFileSystem::ListFolder(const std::string& folder, Progress* listed) {
  const int64_t listed_at = FileTimeNow();
  FolderEntries entries;
  if (!ListThroughFolderHandle(folder, listed_at, &entries, listed)) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "*.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
      entries.Add(found.cFileName, Size(found.nFileSizeHigh, found.nFileSizeLow),
                  found.dwFileAttributes,
                  PrintOf(FactsOf(found.ftLastWriteTime, found.ftCreationTime), listed_at));
      if (listed) ++*listed;
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  // Held for the whole start: the room a growing listing keeps is let go.
  entries.ShrinkToFit();
  return entries;
}

bool RealFileSystem::DescribeFile(const std::string& path, DirEntry* entry) {
  const int64_t described_at = FileTimeNow();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
  // Listings give folders no size.
  const bool folder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  entry->size = folder ? 0 : Size(data.nFileSizeHigh, data.nFileSizeLow);
  entry->attributes = data.dwFileAttributes;
  entry->facts = PrintOf(FactsOf(data.ftLastWriteTime, data.ftCreationTime), described_at);
  return true;
}

bool RealFileSystem::IsCopyOf(const std::string& from, const std::string& to) {
  WIN32_FILE_ATTRIBUTE_DATA s, t;
  if (!GetFileAttributesExA(from.c_str(), GetFileExInfoStandard, &s) ||
      !GetFileAttributesExA(to.c_str(), GetFileExInfoStandard, &t))
    return false;
  if (s.dwFileAttributes != t.dwFileAttributes ||
      (t.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      s.nFileSizeHigh != t.nFileSizeHigh || s.nFileSizeLow != t.nFileSizeLow ||
      CompareFileTime(&s.ftLastWriteTime, &t.ftLastWriteTime) != 0)
    return false;
  const HANDLE source = OpenShared(from);
  const HANDLE target = OpenShared(to);
  const bool same = source != INVALID_HANDLE_VALUE && target != INVALID_HANDLE_VALUE &&
                    SameContent(source, target);
  if (source != INVALID_HANDLE_VALUE) CloseHandle(source);
  if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
  return same;
}

bool RealFileSystem::IsWholeFile(const std::string& path) {
  return PeFileIsWhole(path);
}

// CopyFileEx tells how far a copy has come; the size of the file it writes
// does not, since it may be set in full before the first byte arrives.
static DWORD CALLBACK CountCopied(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER,
                                  LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE, LPVOID counter) {
  static_cast<Progress*>(counter)->store(static_cast<uint64_t>(transferred.QuadPart));
  return PROGRESS_CONTINUE;
}

// The copy is claimed as soon as CopyFile has made it. A remover that came
// in between has deleted it, and that is a failed copy. A source that moved
// while CopyFile read it was being written: what was read is no file anyone
// made.
bool RealFileSystem::CopyToNewFile(const std::string& from, const std::string& to,
                                   Progress* copied) {
  WIN32_FILE_ATTRIBUTE_DATA before;
  WIN32_FILE_ATTRIBUTE_DATA after;
  WIN32_FILE_ATTRIBUTE_DATA written;
  if (!SizeAndTime(from, &before)) return false;
  // Failing when |to| exists keeps a link of that name from being followed.
  if (!CopyFileExA(from.c_str(), to.c_str(), copied ? CountCopied : nullptr, copied, nullptr,
                   COPY_FILE_FAIL_IF_EXISTS)) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS) RemoveFile(to);
    SetLastError(error);  // the copy's reason, not the clean-up's
    return false;
  }
  if (!SizeAndTime(from, &after) || !SameSizeAndTime(before, after) || !SizeAndTime(to, &written) ||
      written.nFileSizeHigh != before.nFileSizeHigh ||
      written.nFileSizeLow != before.nFileSizeLow) {
    RemoveFile(to);
    return false;
  }
  const HANDLE held = OpenShared(to);
  if (held == INVALID_HANDLE_VALUE || !LockClaim(held, LOCKFILE_EXCLUSIVE_LOCK)) {
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    RemoveFile(to);
    return false;
  }
  Claim(to, reinterpret_cast<intptr_t>(held));
  return true;
}

// CopyFile leaves the data in the cache; it must be on the disk before the
// copy takes the destination's name.
bool RealFileSystem::FlushNewFiles(const std::string& folder) {
  std::lock_guard lock(mutex_);
  bool flushed = true;
  for (const auto& [path, file] : claimed_) {
    if (path.starts_with(folder) && !FlushToDisk(path)) flushed = false;
  }
  return flushed;
}

// Windows has no small limit of open files.
size_t RealFileSystem::MostHeldCopies() {
  return kOpenFilesAtMost - kOpenFilesBesideCopies;
}

uint64_t RealFileSystem::FreeBytes(const std::string& folder) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(folder.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

// A new-version folder on Windows is a share by its purpose, and a drive
// letter does not tell where it leads: under Wine a letter may lead to any
// Unix folder, a FUSE share's among them. Every folder is treated as one a
// server may hold.
bool RealFileSystem::IsOnLocalDisk(const std::string&) {
  return false;
}

bool RealFileSystem::MoveReplacing(const std::string& from, const std::string& to) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return false;
  Unclaim(from);
  return true;
}

// Windows 10 1607 added the rename that replaces a file others hold open;
// earlier systems, and file systems without it, refuse the information class
// and leave the two moves of a running file to the caller. Wine 8 refuses it
// too (ERROR_INVALID_PARAMETER).
bool RealFileSystem::MoveReplacingRunning(const std::string& from, const std::string& to) {
  const std::wstring name = Widen(to, CP_ACP);
  // Room for the name and its terminating NUL, all zero to begin with.
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // Flags shares its place with ReplaceIfExists, which the older layout
  // alone declares.
  const DWORD flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  memcpy(buffer.data(), &flags, sizeof flags);
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  memcpy(info->FileName, name.data(), info->FileNameLength);
  const HANDLE file = CreateFileA(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool moved =
      SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
  CloseHandle(file);
  if (moved) Unclaim(from);
  return moved;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails where |to| exists.
bool RealFileSystem::MoveToFreeName(const std::string& from, const std::string& to) {
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
  Unclaim(from);
  return true;
}

// The open asks what a replacement would meet, writing nothing: a running
// program's file refuses write access, and a file held open without delete
// sharing refuses delete access, each with a sharing violation. A file held
// open without write sharing reads as in use too, though a rename could
// replace it; the copy is then made on a later start.
bool RealFileSystem::IsInUse(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), DELETE | FILE_WRITE_DATA, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

// Each rename was written through.
void RealFileSystem::SyncFolder(const std::string&) {}

bool RealFileSystem::RemoveFile(const std::string& path) {
  Unclaim(path);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileA(path.c_str());
}

bool RealFileSystem::RemoveUnclaimedFile(const std::string& path) {
  const HANDLE file = OpenShared(path);
  if (file == INVALID_HANDLE_VALUE) return RemoveFile(path);
  const bool unclaimed = LockClaim(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
  CloseHandle(file);
  return unclaimed && RemoveFile(path);
}

std::string RealFileSystem::ReadIniString(const std::string& path, const std::string& section,
                                          const std::string& key,
                                          const std::string& default_value) {
  char value[2048];
  const DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), default_value.c_str(),
                                                value, sizeof value, path.c_str());
  return std::string(value, length);
}

// The version functions would give the same answer (tests/pe_version_*), but
// they map the file as an image, and a worker maps it from the share while
// an administrator may be rewriting it there. Under Wine a mapping of a file
// cut short meanwhile can leave the process's memory lock held by the worker
// that made it (seen in a debugger: the worker idle, owning the lock), and
// every other thread that then maps or allocates memory waits for ever. The
// reader takes two reads of a typical file.
bool RealFileSystem::ReadFixedFileVersion(const std::string& path, uint32_t* version_ms,
                                          uint32_t* version_ls) {
  return ReadPeFixedFileVersion(path, GetUserDefaultUILanguage(), version_ms, version_ls);
}

std::string RealFileSystem::UpperCase(const std::string& text) {
  std::string upper = text;
  CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  return upper;
}

bool RealFileSystem::ReadSmallFile(const std::string& path, size_t limit, std::string* content) {
  return ReadWhole(OpenSmallFile(path, limit).get(), content);
}

bool RealFileSystem::WriteFileAtomically(const std::string& path, const std::string& content) {
  return WriteWhole(CreateFileAtomically(path), content);
}

namespace {

// Never reads past the bound the file was opened with: a file that grows
// since it was looked at reads as one cut short, and so as a broken one.
class Win32FileReader : public FileReader {
 public:
  Win32FileReader(HANDLE file, size_t limit) : file_(file), left_(limit) {}
  ~Win32FileReader() override { CloseHandle(file_); }

  size_t Read(char* buffer, size_t size) override {
    size = std::min(size, left_);
    size_t at = 0;
    while (at < size) {
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(size - at, 1 << 30));
      if (!ReadFile(file_, buffer + at, want, &got, nullptr) || got == 0) {
        left_ = 0;
        break;
      }
      at += got;
    }
    left_ -= std::min(left_, at);
    return at;
  }

 private:
  const HANDLE file_;
  size_t left_;
};

// Not written through: a record lost in a crash only costs the next start a
// full read.
class Win32AtomicFileWriter : public AtomicFileWriter {
 public:
  Win32AtomicFileWriter(HANDLE file, std::string temporary, std::string path)
      : file_(file), temporary_(std::move(temporary)), path_(std::move(path)) {}
  ~Win32AtomicFileWriter() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!committed_) DeleteFileA(temporary_.c_str());
  }

  bool Write(std::string_view bytes) override {
    while (written_ && !bytes.empty()) {
      DWORD done = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 30));
      written_ = WriteFile(file_, bytes.data(), want, &done, nullptr) && done > 0;
      bytes.remove_prefix(done);
    }
    return written_;
  }

  bool Commit() override {
    const bool closed = CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    committed_ = written_ && closed &&
                 MoveFileExA(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
    return committed_;
  }

 private:
  HANDLE file_;
  const std::string temporary_;
  const std::string path_;
  bool written_ = true;
  bool committed_ = false;
};

// A writer of a file under a name of this process beside |path|, moved
// over |path| on Commit, so that a reader sees the old file or the new one
// whole. It is open unshared while it is written, which tells it from one a
// crashed writer left.
std::unique_ptr<AtomicFileWriter> WriterBeside(const std::string& path) {
  std::string temporary = TemporaryBeside(path, GetCurrentProcessId());
  DeleteFileA(temporary.c_str());
  const HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32AtomicFileWriter>(file, std::move(temporary), path);
}

}  // namespace

std::unique_ptr<FileReader> RealFileSystem::OpenSmallFile(const std::string& path, size_t limit) {
  const HANDLE file = OpenShared(path);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || static_cast<uint64_t>(size.QuadPart) > limit) {
    CloseHandle(file);
    return nullptr;
  }
  return std::make_unique<Win32FileReader>(file, limit);
}

namespace {

// Removes the files a writer of |path| that is gone left beside it: a crash
// or a power cut in the middle of a writing leaves one, and nothing else
// would ever remove it. A live writer holds its own open unshared, and the
// system refuses to remove that.
void RemoveLeftTemporaries(const std::string& path) {
  const size_t bare_at = path.find_last_of("\\/") + 1;
  const std::string folder = path.substr(0, bare_at);
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((path + ".*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (IsTemporaryOf(found.cFileName, std::string_view(path).substr(bare_at)))
      DeleteFileA((folder + found.cFileName).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

}  // namespace

std::unique_ptr<AtomicFileWriter> RealFileSystem::CreateFileAtomically(const std::string& path) {
  MakeFolders(path.substr(0, path.find_last_of("\\/") + 1));
  RemoveLeftTemporaries(path);
  return WriterBeside(path);
}

namespace {

// Writes |content| over what |path| holds, in one write.
bool WriteInPlace(const std::string& path, const std::string& content) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size();
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return whole;
}

}  // namespace

std::string FullPath(const std::string& path) {
  const DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return "";
  std::vector<char> buffer(size);
  const DWORD length = GetFullPathNameA(path.c_str(), size, buffer.data(), nullptr);
  if (length == 0 || length >= size) return "";
  return std::string(buffer.data(), length);
}

// Opened for appending only, each write goes to the end of the file as one
// piece, whatever other processes append at the same time. A short write is
// not continued, since a second write could land after another process's.
bool RealFileSystem::AppendToFile(const std::string& path, const std::string& content) {
  MakeFolders(path.substr(0, path.find_last_of("\\/") + 1));
  // Read access only for the lock below: without write-data access every
  // write still goes to the end.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | FILE_APPEND_DATA, kShareAll, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Windows appends each write of an append-only handle whole; under Wine
  // two writers at once were seen to cut each other's entries. A lock on a
  // byte no file reaches orders them on both; where it cannot be taken, the
  // write goes out as it is.
  OVERLAPPED far_byte = {};
  far_byte.Offset = 0xFFFFFFFE;
  far_byte.OffsetHigh = 0x7FFFFFFF;
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &far_byte);
  DWORD written = 0;
  const bool whole =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size();
  const DWORD error = GetLastError();
  if (locked) UnlockFileEx(file, 0, 1, 0, &far_byte);
  CloseHandle(file);
  SetLastError(error);
  return whole;
}

namespace {

// Wine renames a file only through a handle open on it, which an smbnetfs
// mount refuses (EBUSY), and after such a refusal the destination's name
// cannot be made again for a while. Windows renames on a share. Under Wine
// the file is written in place, so that a reader may find it half written
// for a moment.
bool RunsUnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace

// The file inherits the folder's permissions, which the administrator set.
bool RealFileSystem::ReplaceSharedFile(const std::string& path, const std::string& content) {
  return RunsUnderWine() ? WriteInPlace(path, content) : WriteWhole(WriterBeside(path), content);
}

// The system's words in the user's language, without the line end.
SystemError RealFileSystem::LastError() {
  const DWORD code = GetLastError();
  wchar_t* words = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  std::string text = words ? FromWide(words, length) : "";
  if (words) LocalFree(words);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return {code, text};
}
