// The copies of new versions on Windows: made, compared, held and flushed.
#include <windows.h>

#include <cstring>
#include <vector>

#include "os/answers.h"
#include "os/content_digest.h"
#include "os/file_system.h"
#include "os/pe_version.h"
#include "os/win32_calls.h"

namespace {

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
    const bool read = ReadFile(a, left.data(), static_cast<DWORD>(left.size()), &got, nullptr);
    CountAnswer();
    if (!read || !ReadFile(b, right.data(), static_cast<DWORD>(right.size()), &got_too, nullptr) ||
        got != got_too)
      return false;
    if (got == 0) return true;
    if (memcmp(left.data(), right.data(), got) != 0) return false;
  }
}

bool SizeAndTime(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  const bool found = GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, data);
  CountAnswer();
  return found;
}

bool SameSizeAndTime(const WIN32_FILE_ATTRIBUTE_DATA& a, const WIN32_FILE_ATTRIBUTE_DATA& b) {
  return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0;
}

}  // namespace

bool RealFileSystem::IsCopyOf(const std::string& from, const std::string& to) {
  WIN32_FILE_ATTRIBUTE_DATA s, t;
  if (!SizeAndTime(from, &s) || !SizeAndTime(to, &t)) return false;
  if (s.dwFileAttributes != t.dwFileAttributes ||
      (t.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      s.nFileSizeHigh != t.nFileSizeHigh || s.nFileSizeLow != t.nFileSizeLow ||
      CompareFileTime(&s.ftLastWriteTime, &t.ftLastWriteTime) != 0)
    return false;
  const HANDLE source = OpenShared(from);
  const HANDLE target = OpenShared(to);
  const bool same = source != INVALID_HANDLE_VALUE && target != INVALID_HANDLE_VALUE &&
                    SameContent(source, target);
  if (source != INVALID_HANDLE_VALUE) CloseAnswered(source);
  if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
  return same;
}

bool RealFileSystem::IsWholeFile(const std::string& path) {
  return PeFileIsWhole(path);
}

// CopyFileEx tells how far a copy has come; the size of the file it writes
// does not, since it may be set in full before the first byte arrives. The
// counter only grows: the calls this thread has answered count into it too.
struct CopiedSoFar {
  Progress* copied;
  uint64_t told = 0;
};

static DWORD CALLBACK CountCopied(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER,
                                  LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE, LPVOID so_far) {
  // Called on the copying thread, also as the copy begins, before any byte.
  CountAnswer();
  CopiedSoFar& copy = *static_cast<CopiedSoFar*>(so_far);
  const uint64_t now = static_cast<uint64_t>(transferred.QuadPart);
  *copy.copied += now - copy.told;
  copy.told = now;
  return PROGRESS_CONTINUE;
}

// CopyFileEx hands no byte to the caller: the new file, still in the cache,
// is read back from its start for the digest.
static bool DigestWritten(HANDLE file, uint64_t* digest) {
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  ContentDigest content;
  char buffer[64 << 10];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) break;
    content.Add(std::string_view(buffer, got));
  }
  *digest = content.Value();
  return true;
}

// The copy is claimed as soon as CopyFile has made it. A remover that came
// in between has deleted it, and that is a failed copy. A source that moved
// while CopyFile read it was being written: what was read is no file anyone
// made.
bool RealFileSystem::CopyToNewFile(const std::string& from, const std::string& to, Progress* copied,
                                   uint64_t* digest) {
  WIN32_FILE_ATTRIBUTE_DATA before;
  WIN32_FILE_ATTRIBUTE_DATA after;
  WIN32_FILE_ATTRIBUTE_DATA written;
  if (!SizeAndTime(from, &before)) return false;
  // Failing when |to| exists keeps a link of that name from being followed.
  CopiedSoFar so_far{copied};
  if (!CopyFileExA(from.c_str(), to.c_str(), copied ? CountCopied : nullptr, &so_far, nullptr,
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
  if (held == INVALID_HANDLE_VALUE || (digest && !DigestWritten(held, digest)) ||
      !LockClaim(held, LOCKFILE_EXCLUSIVE_LOCK)) {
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
