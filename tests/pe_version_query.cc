// Answers, for each file named in a list, its fixed file version: on Windows
// through the system's version functions, the reference, elsewhere through
// the PE reader both builds of the launcher use, with the bytes it read. One line per
// file, written as soon as it is known:
//
//   <index> TAB <a.b.c.d, empty, or "crash"> [TAB <bytes read>]
//
// A crash inside the version functions is reported against the file that
// caused it, and the run ends there, so that the caller can go on after it.
// The reader's run ends by printing its byte bound.
#include <cstdio>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include "os/pe_version.h"
#endif

namespace {

std::FILE* answers = nullptr;
long current = 0;

std::string Dotted(uint32_t ms, uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
         std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
}

#ifdef _WIN32
LONG WINAPI ReportCrash(EXCEPTION_POINTERS*) {
  std::fprintf(answers, "%ld\tcrash\n", current);
  std::fflush(answers);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

#ifdef _WIN32
std::string Answer(const std::string& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (size == 0) return "";
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return "";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&info), &length) || !info)
    return "";
  return Dotted(info->dwFileVersionMS, info->dwFileVersionLS);
}
#else
std::string Answer(const std::string& path) {
  uint64_t bytes_read = 0;
  uint32_t ms = 0;
  uint32_t ls = 0;
  std::string version;
  if (ReadPeFixedFileVersion(path, kNoUserLanguage, &ms, &ls, &bytes_read))
    version = Dotted(ms, ls);
  return version + "\t" + std::to_string(bytes_read);
}
#endif

}  // namespace

// Arguments: the list (one path a line), the answers file, and the index
// of the first file to answer; earlier ones are skipped.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s LIST ANSWERS FIRST\n", argv[0]);
    return 2;
  }
  std::ifstream list(argv[1]);
  answers = std::fopen(argv[2], "ab");
  if (!list || !answers) return 2;
  const long first = std::stol(argv[3]);
#ifdef _WIN32
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(ReportCrash);
#endif
  std::string path;
  for (current = 0; std::getline(list, path); ++current) {
    if (current < first) continue;
    const std::string answer = Answer(path);
    std::fprintf(answers, "%ld\t%s\n", current, answer.c_str());
    std::fflush(answers);
  }
#ifndef _WIN32
  std::printf("bound\t%llu\n", static_cast<unsigned long long>(kPeVersionMaxBytesRead));
#endif
  return std::fclose(answers) == 0 ? 0 : 1;
}
