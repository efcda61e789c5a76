// The launcher's own small files on Windows: the record, the log and the
// status file.
#include <windows.h>

#include <algorithm>

#include "os/answers.h"
#include "os/file_system.h"
#include "os/temporary_names.h"
#include "os/win32_calls.h"

namespace {

// Each missing folder on the way.
void MakeFolders(const std::string& folder) {
  for (size_t end = folder.find_first_of("\\/", 3); end != std::string::npos;
       end = folder.find_first_of("\\/", end + 1))
    CreateDirectoryA(folder.substr(0, end).c_str(), nullptr);
}

}  // namespace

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
  ~Win32FileReader() override { CloseAnswered(file_); }

  size_t Read(char* buffer, size_t size) override {
    size = std::min(size, left_);
    size_t at = 0;
    while (at < size) {
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(size - at, 1 << 30));
      const bool read = ReadFile(file_, buffer + at, want, &got, nullptr);
      CountAnswer();
      if (!read || got == 0) {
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
  const bool known = GetFileSizeEx(file, &size);
  CountAnswer();
  if (!known || static_cast<uint64_t>(size.QuadPart) > limit) {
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
