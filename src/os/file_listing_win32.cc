// The folder listing and the status call on Windows.
#include <windows.h>

#include <string_view>

#include "os/answers.h"
#include "os/file_system.h"
#include "os/win32_calls.h"

namespace {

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
  CountAnswer();
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD volume = 0;
  if (volume_of) volume_of(handle, nullptr, 0, &volume, nullptr, nullptr, nullptr, 0);
  CountAnswer();
  const UINT code_page = FileNameCodePage();
  FolderEntries found;
  std::vector<uint64_t> buffer(8192);  // 64 KiB, aligned for the records
  FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;
  while (list(handle, next, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof buffer[0]))) {
    CountAnswer();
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
  CloseAnswered(handle);
  if (whole) *entries = std::move(found);
  return whole;
}

}  // namespace

FolderEntries RealFileSystem::ListFolder(const std::string& folder, Progress* listed) {
  const int64_t listed_at = FileTimeNow();
  FolderEntries entries;
  if (!ListThroughFolderHandle(folder, listed_at, &entries, listed)) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "*.*").c_str(), &found);
    CountAnswer();
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
      entries.Add(found.cFileName, Size(found.nFileSizeHigh, found.nFileSizeLow),
                  found.dwFileAttributes,
                  PrintOf(FactsOf(found.ftLastWriteTime, found.ftCreationTime), listed_at));
      if (listed) ++*listed;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    CountAnswer();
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
