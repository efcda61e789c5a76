#include <windows.h>

#include "os/shared_records.h"
// After windows.h.
#include <sddl.h>

#include <cstdio>
#include <vector>

#include "os/content_digest.h"

namespace {

// Empty when the system names no such folder.
std::string RecordPath(const std::string& program_folder) {
  const DWORD size = GetEnvironmentVariableA("ProgramData", nullptr, 0);
  if (size == 0) return "";
  std::vector<char> data(size);
  const DWORD length = GetEnvironmentVariableA("ProgramData", data.data(), size);
  if (length == 0 || length >= size) return "";
  const std::string folder = std::string(data.data(), length) + "\\Pyrel-Loader\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  std::string upper = program_folder;
  if (!upper.empty()) CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
  char name[48];
  std::snprintf(name, sizeof name, "versions-%016llx.bin",
                static_cast<unsigned long long>(DigestOf(upper)));
  return folder + name;
}

}  // namespace

bool SystemSharedRecords::Read(const std::string& program_folder, size_t limit,
                               std::string* bytes) {
  const std::string path = RecordPath(program_folder);
  if (path.empty()) return false;
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  DWORD got = 0;
  bool read_whole = GetFileSizeEx(file, &size) && static_cast<uint64_t>(size.QuadPart) <= limit;
  if (read_whole) {
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    read_whole = ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) &&
                 got == bytes->size();
  }
  CloseHandle(file);
  return read_whole;
}

// Made open to every authenticated user: the users of a terminal server
// start the same folder, and the folder's own permissions are not copied.
bool SystemSharedRecords::Write(const std::string& program_folder, std::string_view bytes) {
  const std::string path = RecordPath(program_folder);
  if (path.empty()) return false;
  SECURITY_ATTRIBUTES users = {sizeof users, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          "D:(A;;FRFW;;;AU)(A;;FA;;;BA)(A;;FA;;;SY)", SDDL_REVISION_1, &users.lpSecurityDescriptor,
          nullptr))
    return false;
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &users, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(users.lpSecurityDescriptor);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool whole =
      SetEndOfFile(file) &&
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
      written == bytes.size();
  CloseHandle(file);
  return whole;
}
