// The files on Windows, through the ANSI functions: names are text in the
// system's ANSI code page and compared as the file system compares them.
// Listing, copies and the launcher's own small files have rooms of their own.
#include <windows.h>

#include <vector>

#include "os/file_system.h"
#include "os/pe_version.h"
#include "os/win32_calls.h"

namespace {

// Declared by the headers only for programs that require Windows 10; this one
// also runs on older systems, which refuse the class.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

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

std::string FullPath(const std::string& path) {
  const DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return "";
  std::vector<char> buffer(size);
  const DWORD length = GetFullPathNameA(path.c_str(), size, buffer.data(), nullptr);
  if (length == 0 || length >= size) return "";
  return std::string(buffer.data(), length);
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
