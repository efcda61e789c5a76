// The real system layer on real files in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "launcher/start_event.h"
#include "os/answers.h"
#include "os/content_digest.h"
#include "os/desktop.h"
#include "os/file_system.h"
#include "os/workstation.h"
#include "temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

struct OsTest : testing::Test {
  TempFolder folder;  // outlives the files |os| holds open
  RealFileSystem os;
  RealDesktop desktop;
  RealWorkstation workstation;
  const std::string& root = folder.path();
};

#ifdef _WIN32
// Whether two prints are of the same facts, settled or not.
bool SameFacts(FactsPrint a, FactsPrint b) {
  return (a.bits | 1) == (b.bits | 1);
}

// The five facts of |path| as a handle of the file itself gives them: what
// the folder listing must give, read another way. Nothing when it cannot be
// opened by that name.
std::optional<FileFacts> FactsThroughHandle(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  FILE_BASIC_INFO basic;
  BY_HANDLE_FILE_INFORMATION info;
  const bool got = GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
                   GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!got) return std::nullopt;
  FileFacts facts;
  facts.modified = basic.LastWriteTime.QuadPart;
  facts.created = basic.CreationTime.QuadPart;
  facts.changed = basic.ChangeTime.QuadPart;
  facts.file_id = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  facts.volume = info.dwVolumeSerialNumber;
  return facts;
}
#endif

TEST_F(OsTest, PresenceTestsTellFilesFromFolders) {
  folder.Write("Vestinel.exe", "program");
  folder.MakeFolder("Kelmanox.exe");

  EXPECT_TRUE(os.FileExists(root + "Vestinel.exe"));
  EXPECT_FALSE(os.FileExists(root + "Kelmanox.exe"));
  EXPECT_FALSE(os.FileExists(root + "Morvaline.exe"));
  EXPECT_TRUE(os.DirectoryExists(root + "Kelmanox.exe"));
  EXPECT_TRUE(os.DirectoryExists(root));
  EXPECT_FALSE(os.DirectoryExists(root + "Vestinel.exe"));
  EXPECT_FALSE(os.DirectoryExists(root + "nowhere" + kPathSeparator));
#ifdef _WIN32
  EXPECT_TRUE(os.FileExists(root + "VESTINEL.exe"));
#else
  EXPECT_FALSE(os.FileExists(root + "VESTINEL.exe"));
#endif
}

TEST_F(OsTest, ReadOnlyFlagComesAndGoesAlone) {
  const std::string path = folder.Write("readme.txt", "text");
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  const uint32_t others = kAttrHidden;
#else
  ASSERT_EQ(chmod(path.c_str(), 0550), 0);
  const uint32_t others = 0;
#endif
  const uint32_t before = os.GetAttributes(path);
  ASSERT_NE(before, kInvalidAttributes);
  EXPECT_EQ(before & (kAttrReadOnly | kAttrHidden), kAttrReadOnly | others);

  EXPECT_TRUE(os.SetAttributes(path, before & ~kAttrReadOnly));

  EXPECT_EQ(os.GetAttributes(path) & (kAttrReadOnly | kAttrHidden), others);
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
#endif
  EXPECT_EQ(os.GetAttributes(root + "missing"), kInvalidAttributes);
}

// The disk a folder lies on tells its room; a folder that is not there has
// none to tell, and a whole release is then never staged on a guess.
TEST_F(OsTest, FreeBytesIsTheRoomOfTheFoldersDiskOrNothing) {
  EXPECT_GT(os.FreeBytes(root), 0u);
  EXPECT_EQ(os.FreeBytes(root + "nowhere" + kPathSeparator), 0u);
}

// Only a file system of the machine's own disks or memory counts; the
// kernel's own folders are none, and a folder that cannot be asked may be a
// share. On Windows no folder counts.
TEST_F(OsTest, OnlyAFolderOnALocalDiskIsOnALocalDisk) {
#ifdef _WIN32
  EXPECT_FALSE(os.IsOnLocalDisk(root));
#else
  if (os.DirectoryExists("/dev/shm/")) {
    EXPECT_TRUE(os.IsOnLocalDisk("/dev/shm/"));
  }
  EXPECT_FALSE(os.IsOnLocalDisk("/proc/"));
#endif
  EXPECT_FALSE(os.IsOnLocalDisk(root + "nowhere" + kPathSeparator));
}

TEST_F(OsTest, ListingGivesNamesSizesAndKinds) {
  folder.Write("a.dll", "12345");
  folder.Write("empty.txt", "");
  folder.Write("Sub/inner.txt", "inner");
#ifdef _WIN32
  SetFileAttributesA((root + "a.dll").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
#endif
  std::map<std::string, DirEntry> seen;
  const FolderEntries listed = os.ListFolder(root);
  for (const DirEntry& entry : listed) seen[std::string(listed.Name(entry))] = entry;

  ASSERT_TRUE(seen.count("a.dll"));
  EXPECT_EQ(seen["a.dll"].size, 5u);
  EXPECT_FALSE(seen["a.dll"].attributes & kAttrDirectory);
#ifdef _WIN32
  EXPECT_EQ(seen["a.dll"].attributes & (kAttrHidden | kAttrSystem), kAttrHidden | kAttrSystem);
#endif
  ASSERT_TRUE(seen.count("empty.txt"));
  EXPECT_EQ(seen["empty.txt"].size, 0u);
  ASSERT_TRUE(seen.count("Sub"));
  EXPECT_TRUE(seen["Sub"].attributes & kAttrDirectory);
  EXPECT_EQ(seen["Sub"].size, 0u);
  EXPECT_FALSE(seen.count("inner.txt"));
  EXPECT_TRUE(os.ListFolder(root + "missing" + kPathSeparator).empty());
}

TEST_F(OsTest, CopyToNewFileTakesContentAndAttributes) {
  const std::string source = folder.Write("src.dll", std::string(300000, 'x') + "end");
#ifdef _WIN32
  SetFileAttributesA(source.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
#else
  chmod(source.c_str(), 0551);
#endif
  const std::string copy = root + "copy.ini";

  ASSERT_TRUE(os.CopyToNewFile(source, copy));

  EXPECT_EQ(folder.Read("copy.ini"), folder.Read("src.dll"));
  EXPECT_EQ(os.GetAttributes(copy), os.GetAttributes(source));
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0551u);
#endif
}

// Whether the kernel copies the bytes or they pass through the process (a
// source on another file system), the digest is of what was written.
TEST_F(OsTest, CopyToNewFileGivesTheDigestOfWhatItWrote) {
  const std::string content = std::string(300000, 'x') + "end";
  std::vector<std::string> sources = {folder.Write("src.dll", content)};
#ifndef _WIN32
  const std::string elsewhere = "/dev/shm/pyrel-digest-" + std::to_string(getpid());
  if (FILE* file = std::fopen(elsewhere.c_str(), "wb")) {
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    sources.push_back(elsewhere);
  }
#endif
  for (size_t i = 0; i < sources.size(); ++i) {
    uint64_t digest = 0;
    ASSERT_TRUE(os.CopyToNewFile(sources[i], root + std::to_string(i) + ".ini", nullptr, &digest))
        << sources[i];
    EXPECT_EQ(digest, DigestOf(content)) << sources[i];
  }
#ifndef _WIN32
  std::remove(elsewhere.c_str());
#endif
}

// Each call a request makes is an answer of the share, counted on the thread
// that made it: a request of several calls shows life before it returns.
TEST_F(OsTest, EveryCallOfARequestCountsAsAnAnswer) {
  const std::string library = root + "app.dll";
  ASSERT_TRUE(os.CopyToNewFile(FIXTURE_DIR "/probe-5.0.1.0.exe", library));
  const std::string data = folder.Write("data.bin", std::string(300000, 'x'));
  const std::pair<const char*, std::function<void()>> requests[] = {
      {"version read",
       [&] {
         uint32_t ms, ls;
         EXPECT_TRUE(os.ReadFixedFileVersion(library, &ms, &ls));
       }},
      {"whole test", [&] { EXPECT_TRUE(os.IsWholeFile(library)); }},
      {"listing", [&] { EXPECT_FALSE(os.ListFolder(root).empty()); }},
      {"comparison", [&] { EXPECT_FALSE(os.IsCopyOf(data, library)); }},
  };
  for (const auto& [request, make] : requests) {
    Progress answers{0};
    {
      CountedAnswers counted(&answers);
      make();
    }
    EXPECT_GE(answers, 2u) << request;
  }
  // Calls made outside a counted scope count nowhere.
  Progress untouched{0};
  { CountedAnswers counted(&untouched); }
  uint32_t ms, ls;
  os.ReadFixedFileVersion(library, &ms, &ls);
  EXPECT_EQ(untouched, 0u);

  // A copy counts its bytes and its calls both into the one counter.
  Progress copied{0};
  {
    CountedAnswers counted(&copied);
    ASSERT_TRUE(os.CopyToNewFile(data, root + "data.copy", &copied));
  }
#ifdef _WIN32
  // Wine's CopyFileEx never calls its progress routine: there only the calls
  // around the copy count (docs/verification.md).
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")) {
    EXPECT_GE(copied, 2u);
    return;
  }
#endif
  EXPECT_GT(copied, 300000u);
}

TEST_F(OsTest, CopyToNewFileNeverWritesThroughAnExistingEntry) {
  const std::string source = folder.Write("src.dll", "new");
  const std::string existing = folder.Write("existing.ini", "keep");

  EXPECT_FALSE(os.CopyToNewFile(source, existing));
  EXPECT_EQ(folder.Read("existing.ini"), "keep");

  EXPECT_FALSE(os.CopyToNewFile(root + "missing.dll", root + "copy.ini"));
  EXPECT_FALSE(folder.Exists("copy.ini"));
#ifndef _WIN32
  // A link planted under the temporary name must not lead the copy outside.
  TempFolder outside;
  const std::string victim = outside.Write("victim.txt", "untouched");
  fs::create_symlink(victim, root + "link.ini");
  EXPECT_FALSE(os.CopyToNewFile(source, root + "link.ini"));
  EXPECT_EQ(outside.Read("victim.txt"), "untouched");
#endif
}

#ifndef _WIN32
// The disk filling up halfway: the file size limit cuts the write short.
TEST_F(OsTest, CopyCutHalfwayLeavesNothingBehind) {
  const std::string source = folder.Write("big.dll", std::string(4 << 20, 'b'));
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  const bool copied = os.CopyToNewFile(source, root + "partial.ini");

  setrlimit(RLIMIT_FSIZE, &old_limit);
  EXPECT_FALSE(copied);
  EXPECT_FALSE(folder.Exists("partial.ini"));
}
#endif

// Grows a file, a byte at a time, from another thread until destroyed: a
// file on a share that someone is still writing.
class Appender {
 public:
  explicit Appender(const std::string& path) : path_(path) {
#ifdef _WIN32
    thread_ = CreateThread(nullptr, 0, &Appender::Run, this, 0, nullptr);
#else
    pthread_create(&thread_, nullptr, &Appender::Run, this);
#endif
    while (!started_) {
    }
  }
  ~Appender() {
    stop_ = true;
#ifdef _WIN32
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
#else
    pthread_join(thread_, nullptr);
#endif
  }

 private:
#ifdef _WIN32
  static DWORD WINAPI Run(void* self) {
#else
  static void* Run(void* self) {
#endif
    Appender& appender = *static_cast<Appender*>(self);
    std::FILE* file = std::fopen(appender.path_.c_str(), "ab");
    appender.started_ = true;
    while (file && !appender.stop_) {
      std::fputc('+', file);
      std::fflush(file);
    }
    if (file) std::fclose(file);
    return 0;
  }

  std::string path_;
  std::atomic<bool> started_ = false;
  std::atomic<bool> stop_ = false;
#ifdef _WIN32
  HANDLE thread_;
#else
  pthread_t thread_;
#endif
};

// What was read of a file that grew meanwhile is no file anyone made: the
// copy fails and leaves nothing. Once the writer is done, it copies.
TEST_F(OsTest, CopyOfAFileWrittenMeanwhileFails) {
  const std::string source = folder.Write("growing.dll", std::string(32 << 20, 'g'));
  {
    Appender appender(source);
    int failed = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::string copy = "copy" + std::to_string(attempt) + ".ini";
      if (os.CopyToNewFile(source, root + copy)) continue;
      ++failed;
      EXPECT_FALSE(folder.Exists(copy));
    }
    EXPECT_GT(failed, 0);
  }
  ASSERT_TRUE(os.CopyToNewFile(source, root + "whole.ini"));
  EXPECT_EQ(folder.Read("whole.ini"), folder.Read("growing.dll"));
}

#ifndef _WIN32
// Windows copies by name (CopyFileEx): this holds where one open serves both.
TEST_F(OsTest, ACopyAfterTheWholeTestIsOfTheFileFoundWhole) {
  const std::string source = folder.Write("lib.dll", "tested");
  ASSERT_TRUE(os.IsWholeFile(source));
  ASSERT_EQ(rename(folder.Write("next.dll", "published since").c_str(), source.c_str()), 0);

  ASSERT_TRUE(os.CopyToNewFile(source, root + "copy.ini"));

  EXPECT_EQ(folder.Read("copy.ini"), "tested");
  // The next copy of the name opens it again.
  ASSERT_TRUE(os.CopyToNewFile(source, root + "again.ini"));
  EXPECT_EQ(folder.Read("again.ini"), "published since");
}

size_t OpenFiles() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

TEST_F(OsTest, FilesFoundWholeStayOpenOnlyAFew) {
  const std::string made = root + "made.ini";
  ASSERT_TRUE(os.CopyToNewFile(folder.Write("made.dll", "m"), made));
  const size_t before = OpenFiles();
  // A copy this process made is never copied from.
  ASSERT_TRUE(os.IsWholeFile(made));
  EXPECT_EQ(OpenFiles(), before);

  for (int i = 0; i < 40; ++i)
    ASSERT_TRUE(os.IsWholeFile(folder.Write(std::to_string(i) + ".dll", "x")));

  EXPECT_GT(OpenFiles(), before);
  EXPECT_LE(OpenFiles(), before + 16);
}
#endif

TEST_F(OsTest, MoveReplacingSwapsWholeFilesOrNothing) {
  const std::string from = folder.Write("new.ini", "new");
  const std::string to = folder.Write("Vestinel.exe", "old");

  ASSERT_TRUE(os.MoveReplacing(from, to));
  EXPECT_EQ(folder.Read("Vestinel.exe"), "new");
  EXPECT_FALSE(folder.Exists("new.ini"));

  EXPECT_FALSE(os.MoveReplacing(root + "missing.ini", to));
  EXPECT_EQ(folder.Read("Vestinel.exe"), "new");
}

#ifndef _WIN32
// A link in the program folder is replaced itself; what it points to stays.
TEST_F(OsTest, MoveReplacingReplacesALinkNotItsTarget) {
  TempFolder outside;
  const std::string victim = outside.Write("victim.dll", "untouched");
  fs::create_symlink(victim, root + "app.dll");
  const std::string from = folder.Write("new.ini", "new");

  ASSERT_TRUE(os.MoveReplacing(from, root + "app.dll"));

  EXPECT_FALSE(fs::is_symlink(root + "app.dll"));
  EXPECT_EQ(folder.Read("app.dll"), "new");
  EXPECT_EQ(outside.Read("victim.dll"), "untouched");
}
#endif

#ifndef _WIN32
// A link is an entry of its own: looking at it, listing it or changing its
// attributes never reaches what it points to, inside the folder or out.
TEST_F(OsTest, LinksAreNeverFollowedToTheirTargets) {
  TempFolder outside;
  const std::string victim = outside.Write("victim.dll", "untouched");
  const std::string twin = outside.Write("twin.dll", "untouched");
  const std::string elsewhere = outside.MakeFolder("Folder");
  ASSERT_EQ(chmod(victim.c_str(), 0444), 0);
  ASSERT_EQ(chmod(twin.c_str(), 0444), 0);
  fs::create_symlink(victim, root + "app.dll");
  fs::create_symlink(root + "nowhere", root + "dangling.dll");
  fs::create_symlink(elsewhere, root + "Sub");
  // A second name of a file outside: a change to it would show there too.
  fs::create_hard_link(twin, root + "hard.dll");

  for (const char* name : {"app.dll", "dangling.dll", "Sub"}) {
    const std::string path = root + name;
    EXPECT_TRUE(os.FileExists(path)) << name;
    EXPECT_EQ(os.GetAttributes(path), kAttrReparsePoint) << name;
    EXPECT_FALSE(os.SetAttributes(path, kAttrNormal)) << name;
    EXPECT_FALSE(os.SetAttributes(path, kAttrReadOnly)) << name;
  }
  EXPECT_EQ(os.GetAttributes(root + "hard.dll"), kAttrReadOnly);
  EXPECT_FALSE(os.SetAttributes(root + "hard.dll", kAttrNormal));
  // The new-version folder may be reached through a link; it is only read.
  EXPECT_TRUE(os.DirectoryExists(root + "Sub/"));

  std::map<std::string, DirEntry> seen;
  const FolderEntries listed = os.ListFolder(root);
  for (const DirEntry& entry : listed) seen[std::string(listed.Name(entry))] = entry;
  for (const char* name : {"app.dll", "dangling.dll", "Sub"}) {
    ASSERT_TRUE(seen.count(name)) << name;
    EXPECT_EQ(seen[name].size, 0u) << name;
    EXPECT_EQ(seen[name].attributes, kAttrReparsePoint) << name;
  }
  EXPECT_EQ(seen["hard.dll"].size, 9u);

  EXPECT_FALSE(os.CopyToNewFile(root + "app.dll", root + "copy.ini"));
  EXPECT_FALSE(folder.Exists("copy.ini"));
  EXPECT_TRUE(os.RemoveFile(root + "app.dll"));

  for (const std::string& path : {victim, twin}) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << path;
  }
  EXPECT_EQ(outside.Read("victim.dll"), "untouched");
}
#endif

#ifdef _WIN32
// The listing reads a folder through its handle and converts the names
// itself: each entry must read exactly as FindFirstFileA gives it, in the
// system's ANSI code page (1251 on a Bulgarian workstation), a character the
// code page lacks included, with the same size, attributes and facts.
TEST_F(OsTest, ListingNamesEntriesAsTheAnsiFunctionsDo) {
  const wchar_t* names[] = {L"\x043F\x043B\x044E\x0441.dll",  // Cyrillic
                            L"caf\x00E9 na\x00EFve.txt",      // Latin accents
                            L"\x65E5\x672C.txt",              // in no 8-bit code page
                            L"\x20AC sign.txt", L"plain.txt"};
  for (const wchar_t* name : names) {
    const std::wstring path = fs::path(root).wstring() + name;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "12345", 5, &written, nullptr);
    CloseHandle(file);
  }
  folder.MakeFolder("Sub");
  std::map<std::string, DirEntry> by_find;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((root + "*.*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do {
    DirEntry& expected = by_find[found.cFileName];
    expected.size = uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
    expected.attributes = found.dwFileAttributes;
  } while (FindNextFileA(search, &found));
  FindClose(search);

  const FolderEntries listed = os.ListFolder(root);
  ASSERT_EQ(listed.size(), by_find.size());
  size_t facts_checked = 0;
  for (const DirEntry& entry : listed) {
    const std::string name(listed.Name(entry));
    ASSERT_TRUE(by_find.count(name)) << name;
    const DirEntry& expected = by_find[name];
    EXPECT_EQ(entry.size, expected.size) << name;
    EXPECT_EQ(entry.attributes, expected.attributes) << name;
    // A name the code page cannot spell, as '?' or by best fit, cannot be
    // opened by it.
    if (const std::optional<FileFacts> facts = FactsThroughHandle(root + name)) {
      EXPECT_TRUE(SameFacts(entry.facts, PrintOf(*facts, 0))) << name;
      ++facts_checked;
    }
  }
  EXPECT_GE(facts_checked, 3u) << "the euro sign, the plain name and the folder at least";
  if (GetACP() == 1251) {
    EXPECT_TRUE(by_find.count("\xEF\xEB\xFE\xF1.dll"));
  }
}

// A running program holds its file open without letting it be replaced.
TEST_F(OsTest, MoveReplacingLeavesAFileHeldOpen) {
  const std::string from = folder.Write("new.ini", "new");
  const std::string to = folder.Write("Vestinel.exe", "old");
  const HANDLE held = CreateFileA(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  const bool moved = os.MoveReplacing(from, to);

  CloseHandle(held);
  EXPECT_FALSE(moved);
  EXPECT_EQ(folder.Read("Vestinel.exe"), "old");
  EXPECT_EQ(folder.Read("new.ini"), "new");
}
#endif

#ifdef _WIN32
// A program's image mapped by the loader guards its file as it guards a
// running program's: moved to a free name, never written, replaced or
// removed, until it is unmapped.
TEST_F(OsTest, RunningImageIsInUseAndMovesOnlyToAFreeName) {
  const std::string running = root + "Pyrel-Loader.exe";
  ASSERT_TRUE(CopyFileA(FIXTURE_DIR "/probe-5.0.1.0.exe", running.c_str(), FALSE));
  const std::string fresh = folder.Write("fresh.ini", "new launcher");
  const std::string plain = folder.Write("plain.dat", "data");
  const std::string aside = root + "aside.ini";
  const HMODULE image = LoadLibraryExA(running.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(image, nullptr);

  EXPECT_TRUE(os.IsInUse(running));
  EXPECT_FALSE(os.IsInUse(plain));
  EXPECT_FALSE(os.MoveReplacing(fresh, running));
  // Windows 10 1607 and later may replace it in one step; Wine 8 refuses.
  const bool one_step = os.MoveReplacingRunning(fresh, running);
  if (!one_step) {
    EXPECT_FALSE(os.MoveToFreeName(fresh, running));
    EXPECT_TRUE(os.MoveToFreeName(running, aside));
    EXPECT_TRUE(os.MoveToFreeName(fresh, running));
    EXPECT_FALSE(os.RemoveFile(aside));
  }
  EXPECT_EQ(folder.Read("Pyrel-Loader.exe"), "new launcher");

  FreeLibrary(image);
  if (!one_step) {
    EXPECT_TRUE(os.RemoveFile(aside));
  }
}

// The open without delete sharing that a program holds on its data file
// shows before any copy is made.
TEST_F(OsTest, FileHeldWithoutDeleteSharingIsInUse) {
  const std::string path = folder.Write("held.dat", "data");
  const HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(os.IsInUse(path));
  CloseHandle(held);
  EXPECT_FALSE(os.IsInUse(path));
  EXPECT_EQ(folder.Read("held.dat"), "data");
}
#else
// A rename gives the name to the new file while the program started from
// the old one runs on; nothing is ever in use to a rename.
TEST_F(OsTest, RenameReplacesARunningProgramsFile) {
  const std::string running = root + "Pyrel-Loader";
  fs::copy_file("/bin/sleep", running);
  const std::string fresh = folder.Write("fresh.ini", "new launcher");
  const pid_t pid = fork();
  if (pid == 0) {
    execl(running.c_str(), running.c_str(), "30", nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Running once /proc names the copied file as the process's program.
  std::string program;
  for (int i = 0; i < 500 && program != running; ++i) {
    usleep(10000);
    std::error_code error;
    program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  }
  ASSERT_EQ(program, running);

  EXPECT_FALSE(os.IsInUse(running));
  EXPECT_FALSE(os.MoveToFreeName(fresh, running));
  const bool replaced = os.MoveReplacingRunning(fresh, running);
  const bool still_running = kill(pid, 0) == 0;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  EXPECT_TRUE(replaced);
  EXPECT_TRUE(still_running);
  EXPECT_EQ(folder.Read("Pyrel-Loader"), "new launcher");
  EXPECT_TRUE(os.MoveToFreeName(running, root + "aside.ini"));
  EXPECT_EQ(folder.Read("aside.ini"), "new launcher");
}
#endif

// Gives |to| the modification time of |from| |later_ms| later, to the full
// precision of the system (std::filesystem keeps whole seconds in some builds).
void SetTimeLike(const std::string& from, const std::string& to, int later_ms) {
#ifdef _WIN32
  const HANDLE source = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE target = CreateFileA(to.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  FILETIME written;
  ASSERT_TRUE(GetFileTime(source, nullptr, nullptr, &written));
  ULARGE_INTEGER ticks = {{written.dwLowDateTime, written.dwHighDateTime}};
  ticks.QuadPart += later_ms * 10000ULL;
  written = {ticks.LowPart, ticks.HighPart};
  ASSERT_TRUE(SetFileTime(target, nullptr, nullptr, &written));
  CloseHandle(source);
  CloseHandle(target);
#else
  struct stat st;
  ASSERT_EQ(stat(from.c_str(), &st), 0);
  timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  times[1].tv_nsec += later_ms * 1000000L;
  if (times[1].tv_nsec >= 1000000000L) {
    times[1].tv_sec += 1;
    times[1].tv_nsec -= 1000000000L;
  }
  ASSERT_EQ(utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
#endif
}

TEST_F(OsTest, IsCopyOfNeedsTheSameContentTimeAndPermissions) {
  const std::string source = folder.Write("src.dll", "content A");
  const std::string copy = root + "app.dll";
  ASSERT_TRUE(os.CopyToNewFile(source, root + "copy.ini"));
  ASSERT_TRUE(os.FlushNewFiles(root));
  ASSERT_TRUE(os.MoveReplacing(root + "copy.ini", copy));
  EXPECT_TRUE(os.IsCopyOf(source, copy));

  folder.Write("app.dll", "content B");
  SetTimeLike(source, copy, 0);
  EXPECT_FALSE(os.IsCopyOf(source, copy)) << "other bytes";
  folder.Write("app.dll", "content A");
  SetTimeLike(source, copy, 1);
  EXPECT_FALSE(os.IsCopyOf(source, copy)) << "other time";
  SetTimeLike(source, copy, 0);
  EXPECT_TRUE(os.IsCopyOf(source, copy));
  os.SetAttributes(copy, os.GetAttributes(copy) | kAttrReadOnly);
  EXPECT_FALSE(os.IsCopyOf(source, copy)) << "read-only";
  os.SetAttributes(copy, os.GetAttributes(source));
#ifndef _WIN32
  // Copying would part the two names; leaving it would not.
  fs::create_hard_link(copy, root + "second.dll");
  EXPECT_FALSE(os.IsCopyOf(source, copy)) << "a second name";
#endif
  EXPECT_FALSE(os.IsCopyOf(source, root + "missing.dll"));
}

// A large file is compared a piece at a time, to its last byte.
TEST_F(OsTest, IsCopyOfComparesALargeFileToItsLastByte) {
  std::string content(600 << 10, 'x');
  const std::string source = folder.Write("big.dll", content);
  const std::string copy = root + "app.dll";
  ASSERT_TRUE(os.CopyToNewFile(source, root + "copy.ini"));
  ASSERT_TRUE(os.FlushNewFiles(root));
  ASSERT_TRUE(os.MoveReplacing(root + "copy.ini", copy));
  EXPECT_TRUE(os.IsCopyOf(source, copy));
  content.back() = 'y';
  folder.Write("app.dll", content);
  SetTimeLike(source, copy, 0);
  EXPECT_FALSE(os.IsCopyOf(source, copy));
}

// The facts a record of versions trusts, as ordinary changes leave them,
// through the listing (the new-version folder) and through the single status
// call. On POSIX both give the same facts. On Windows the status call opens
// nothing and so gets no change time, file ID or volume: it gives the
// listing's facts less those, never others, and sees a rewrite with its time
// put back only through the size.
TEST_F(OsTest, FactsShowEachOrdinaryChange) {
  // Whether a change is seen; kMaybe where the system's settings decide.
  enum Seen { kNo, kYes, kMaybe };
  struct Row {
    const char* what;
    std::function<void(const std::string& path)> change;
    Seen posix;
    Seen windows_listed, windows_status;
    Seen wine_listed, wine_status;
  };
  const std::string reference = folder.Write("time.ref", "");
  const Row rows[] = {
      {"nothing but a read", [&](const std::string& path) { folder.Read(path); }, kNo, kNo, kNo,
       kNo, kNo},
      {"rewritten, its time put back",
       [&](const std::string& path) {
         folder.Write(path, "version 2");
         SetTimeLike(reference, root + path, 0);
       },
       kYes, kYes, kNo, kYes, kNo},
      {"a new size, its time put back",
       [&](const std::string& path) {
         folder.Write(path, "version 2!");
         SetTimeLike(reference, root + path, 0);
       },
       kYes, kYes, kYes, kYes, kYes},
      // Windows gives a new file its own creation time, which a move keeps,
      // unless NTFS "tunneling" (on by default, off by a registry setting)
      // gives it that of a file whose name was freed less than 15 s before.
      // Wine gives, where the file system keeps no birth time, the earlier of
      // the modification and change times: the moved file's time put back.
      // The file ID and the change time show it either way.
      {"replaced by a rename, its time put back",
       [&](const std::string& path) {
         const std::string next = folder.Write(path + ".new", "version 2");
         SetTimeLike(reference, next, 0);
         ASSERT_TRUE(os.MoveReplacing(next, root + path));
       },
       kYes, kYes, kMaybe, kYes, kNo},
  };
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const bool wine = ntdll && GetProcAddress(ntdll, "wine_get_version");
  const auto expected = [&](const Row& row, bool listed) {
    if (wine) return listed ? row.wine_listed : row.wine_status;
    return listed ? row.windows_listed : row.windows_status;
  };
#else
  const auto expected = [](const Row& row, bool) { return row.posix; };
#endif
  const auto listed_as = [&](const std::string& name) {
    DirEntry found;
    found.size = static_cast<uint64_t>(-1);
    const FolderEntries listed = os.ListFolder(root);
    for (const DirEntry& entry : listed) {
      if (listed.Name(entry) == name) found = entry;
    }
    return found;
  };
  const auto differ = [](const DirEntry& a, const DirEntry& b) {
    return a.size != b.size || !(a.facts == b.facts);
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string name = "file" + std::to_string(i) + ".dll";
    folder.Write(name, "version 1");
    SetTimeLike(reference, root + name, 0);
    DirEntry before;
    ASSERT_TRUE(os.DescribeFile(root + name, &before));
    const DirEntry listed_before = listed_as(name);
    ASSERT_EQ(listed_before.size, before.size) << rows[i].what << ": listed";
    EXPECT_EQ(listed_before.attributes, before.attributes) << rows[i].what;
#ifdef _WIN32
    ASSERT_TRUE(FactsThroughHandle(root + name)) << rows[i].what;
    FileFacts all = *FactsThroughHandle(root + name);
    EXPECT_NE(all.file_id, 0u) << rows[i].what << ": the listing gives the file ID";
    EXPECT_TRUE(SameFacts(listed_before.facts, PrintOf(all, 0))) << rows[i].what << ": listed";
    all.changed = all.file_id = all.volume = 0;
    EXPECT_TRUE(SameFacts(before.facts, PrintOf(all, 0))) << rows[i].what << ": the status call";
#else
    EXPECT_TRUE(listed_before.facts == before.facts) << rows[i].what << ": listing and status call";
#endif
    // Some file systems stamp a new file a moment after its creation.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rows[i].change(name);
    DirEntry after;
    ASSERT_TRUE(os.DescribeFile(root + name, &after));
    const Seen status = expected(rows[i], false);
    const Seen listing = expected(rows[i], true);
    if (status != kMaybe) {
      EXPECT_EQ(differ(before, after), status == kYes) << rows[i].what;
    }
    if (listing != kMaybe) {
      EXPECT_EQ(differ(listed_before, listed_as(name)), listing == kYes)
          << rows[i].what << ": through the listing";
    }
  }
  DirEntry missing;
  EXPECT_FALSE(os.DescribeFile(root + "missing.dll", &missing));
}

TEST_F(OsTest, ASmallFileIsWrittenWholeAndReadWithinItsBound) {
  const std::string path =
      root + "cache" + kPathSeparator + "Pyrel-Loader" + kPathSeparator + "record.bin";
  ASSERT_TRUE(os.WriteFileAtomically(path, std::string("first\0record", 12)));
  ASSERT_TRUE(os.WriteFileAtomically(path, "second"));
  std::string content;
  ASSERT_TRUE(os.ReadSmallFile(path, 6, &content));
  EXPECT_EQ(content, "second");
  EXPECT_FALSE(os.ReadSmallFile(path, 5, &content)) << "over the bound";
  EXPECT_FALSE(os.ReadSmallFile(path + ".missing", 100, &content));
  // Nothing is left beside it.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(fs::path(path).parent_path()), fs::directory_iterator()),
      1);
  // A file standing where its folder should be.
  folder.Write("blocked", "file");
  EXPECT_FALSE(os.WriteFileAtomically(root + "blocked" + kPathSeparator + "record.bin", "x"));
}

// Piece by piece: nothing replaces the file before the commit, a writer
// given up leaves nothing behind, and a reader never gives more than its
// bound, even of a file that grows after it was opened.
TEST_F(OsTest, AFileWrittenAndReadInPiecesKeepsTheSameRules) {
  const std::string path = root + "record.bin";
  ASSERT_TRUE(os.WriteFileAtomically(path, "old"));
  {
    const std::unique_ptr<AtomicFileWriter> given_up = os.CreateFileAtomically(path);
    ASSERT_TRUE(given_up);
    ASSERT_TRUE(given_up->Write("never"));
  }
  const std::unique_ptr<AtomicFileWriter> writer = os.CreateFileAtomically(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Write("new "));
  ASSERT_TRUE(writer->Write(std::string(70000, 'x')));
  std::string content;
  ASSERT_TRUE(os.ReadSmallFile(path, 100, &content));
  EXPECT_EQ(content, "old") << "replaced before the commit";
  ASSERT_TRUE(writer->Commit());
  ASSERT_TRUE(os.ReadSmallFile(path, 70004, &content));
  EXPECT_EQ(content, "new " + std::string(70000, 'x'));
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

  EXPECT_FALSE(os.OpenSmallFile(path, 70003)) << "over the bound";
  EXPECT_FALSE(os.OpenSmallFile(root + "missing.bin", 100));
  const std::unique_ptr<FileReader> reader = os.OpenSmallFile(path, 70004);
  ASSERT_TRUE(reader);
  folder.Write("record.bin", std::string(80000, 'y'));
  char buffer[1 << 17];
  size_t total = 0;
  while (const size_t got = reader->Read(buffer, 1000)) total += got;
  EXPECT_EQ(total, 70004u);
}

// A power cut in the middle of a writing leaves the writer's file beside
// the one it was to replace. The next writing removes it, but not one a
// live writer is writing, nor any other file.
TEST_F(OsTest, AWritingRemovesWhatAWriterThatIsGoneLeftBesideTheFile) {
  const std::string left = folder.Write("record.bin.77.tmp", "cut short");
  const std::string live = folder.Write("record.bin.78.tmp", "being written");
  const char* const others[] = {"record.bin.tmp", "record.bin.7x.tmp", "record.bin.77.tmp.keep",
                                "other.bin.77.tmp", "record.bin"};
  for (const char* name : others) folder.Write(name, "keep");
#ifdef _WIN32
  const HANDLE writer = CreateFileA(live.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
#else
  const int writer = open(live.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
#endif

  ASSERT_TRUE(os.WriteFileAtomically(root + "record.bin", "new"));

#ifdef _WIN32
  CloseHandle(writer);
#else
  close(writer);
#endif
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(live));
  for (const char* name : others) EXPECT_TRUE(fs::exists(root + name)) << name;
}

#ifndef _WIN32
// Two writers at once, each writing the file over and over under its own
// temporary name: a reader meanwhile always finds one of them whole.
TEST_F(OsTest, TwoAtomicWritersNeverLeaveAMixture) {
  const std::string path = root + "record.bin";
  const std::string contents[2] = {std::string(200000, 'a'), std::string(150000, 'b')};
  ASSERT_TRUE(os.WriteFileAtomically(path, contents[0]));
  pid_t writers[2];
  for (int i = 0; i < 2; ++i) {
    writers[i] = fork();
    ASSERT_GE(writers[i], 0);
    if (writers[i] == 0) {
      RealFileSystem own;
      for (int round = 0; round < 300; ++round) own.WriteFileAtomically(path, contents[i]);
      _exit(0);
    }
  }
  int reads = 0;
  for (bool running = true; running; ++reads) {
    std::string content;
    ASSERT_TRUE(os.ReadSmallFile(path, 1 << 20, &content));
    ASSERT_TRUE(content == contents[0] || content == contents[1]) << content.size() << " bytes";
    running =
        waitpid(writers[0], nullptr, WNOHANG) == 0 || waitpid(writers[1], nullptr, WNOHANG) == 0;
  }
  waitpid(writers[0], nullptr, 0);
  waitpid(writers[1], nullptr, 0);
  EXPECT_GT(reads, 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}
#endif

TEST_F(OsTest, TheCacheFolderIsTheUsersOwn) {
#ifdef _WIN32
  SetEnvironmentVariableA("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
  EXPECT_EQ(workstation.CacheFolder(), "C:\\Users\\u\\AppData\\Local\\Pyrel-Loader\\");
  SetEnvironmentVariableA("LOCALAPPDATA", nullptr);
  EXPECT_EQ(workstation.CacheFolder(), "");
#else
  struct Row {
    const char* cache_home;  // nullptr: unset
    const char* home;
    const char* folder;
  };
  const Row rows[] = {
      {"/x/cache", "/home/u", "/x/cache/Pyrel-Loader/"},
      {nullptr, "/home/u", "/home/u/.cache/Pyrel-Loader/"},
      {"relative", "/home/u", "/home/u/.cache/Pyrel-Loader/"},
      {nullptr, nullptr, ""},
  };
  const std::string saved_cache = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
  const std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  for (const Row& row : rows) {
    row.cache_home ? setenv("XDG_CACHE_HOME", row.cache_home, 1) : unsetenv("XDG_CACHE_HOME");
    row.home ? setenv("HOME", row.home, 1) : unsetenv("HOME");
    EXPECT_EQ(workstation.CacheFolder(), row.folder) << (row.cache_home ? row.cache_home : "unset");
  }
  saved_cache.empty() ? unsetenv("XDG_CACHE_HOME")
                      : setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
  setenv("HOME", saved_home.c_str(), 1);
#endif
}

// Two launchers in one folder: the later one clears up after killed runs but
// must leave the copy the earlier one is still writing.
TEST_F(OsTest, OnlyCopiesNoRunningWriterHoldsAreRemovedAsLeftovers) {
  const std::string source = folder.Write("src.dll", "new");
  const std::string writing = root + "writing.ini";
  ASSERT_TRUE(os.CopyToNewFile(source, writing));
  const std::string abandoned = root + "abandoned.ini";
  {
    RealFileSystem killed;
    ASSERT_TRUE(killed.CopyToNewFile(source, abandoned));
  }
  const std::string plain = folder.Write("plain.ini", "half");

  RealFileSystem other;
  EXPECT_FALSE(other.RemoveUnclaimedFile(writing));
  EXPECT_TRUE(other.RemoveUnclaimedFile(abandoned));
  EXPECT_TRUE(other.RemoveUnclaimedFile(plain));
  EXPECT_FALSE(other.RemoveUnclaimedFile(root + "missing.ini"));

  EXPECT_TRUE(folder.Exists("writing.ini"));
  EXPECT_FALSE(folder.Exists("abandoned.ini"));
  EXPECT_FALSE(folder.Exists("plain.ini"));
  ASSERT_TRUE(os.FlushNewFiles(root));
  ASSERT_TRUE(os.MoveReplacing(writing, root + "app.dll"));
  EXPECT_EQ(folder.Read("app.dll"), "new");
  // Once in place the file is nobody's copy any more.
  EXPECT_TRUE(other.RemoveUnclaimedFile(root + "app.dll"));
}

TEST_F(OsTest, RemoveFileRemovesReadOnlyFiles) {
  const std::string path = folder.Write("left.ini", "half");
  os.SetAttributes(path, os.GetAttributes(path) | kAttrReadOnly);

  EXPECT_TRUE(os.RemoveFile(path));
  EXPECT_FALSE(folder.Exists("left.ini"));
  EXPECT_FALSE(os.RemoveFile(path));
}

TEST_F(OsTest, IniStringReadFollowsTheProfileRules) {
  const std::string path = folder.Write("Vestinel.ini",
                                        "[Other]\r\nNewVerPath=wrong\r\n[NewVersions]\r\n"
                                        "DownloadNewVer = 1 \r\nnewverpath=\"\\\\srv\\new\"\r\n"
                                        "Long=" +
                                            std::string(3000, 'L') + "\r\n");

  EXPECT_EQ(os.ReadIniString(path, "NewVersions", "DownloadNewVer", "d"), "1");
  EXPECT_EQ(os.ReadIniString(path, "newversions", "NewVerPath", "d"), "\\\\srv\\new");
  EXPECT_EQ(os.ReadIniString(path, "NewVersions", "Long", "d"), std::string(2047, 'L'));
  EXPECT_EQ(os.ReadIniString(path, "NewVersions", "Missing", "d"), "d");
  EXPECT_EQ(os.ReadIniString(root + "none.ini", "NewVersions", "NewVerPath", ""), "");
}

TEST_F(OsTest, UpperCaseFindsKeywordsInLowerCasePaths) {
  EXPECT_EQ(os.UpperCase("d:\\kelpie\\ves_pellam/"), "D:\\KELPIE\\VES_PELLAM/");
}

TEST_F(OsTest, OwnExecutablePathNamesThisTest) {
  const std::string path = desktop.OwnExecutablePath();
  EXPECT_TRUE(os.FileExists(path)) << path;
  EXPECT_NE(path.find("os_tests"), std::string::npos) << path;
}

#ifdef LAUNCHER_PATH
TEST(LauncherBinaryTest, CarriesFileVersion5010) {
  // The build tree's path as Wine's drive Z: shows it.
  std::string path = std::string("Z:") + LAUNCHER_PATH;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  RealFileSystem os;
  uint32_t ms = 0;
  uint32_t ls = 0;
  ASSERT_TRUE(os.ReadFixedFileVersion(path, &ms, &ls)) << path;
  EXPECT_EQ(ms, 5u << 16 | 0);
  EXPECT_EQ(ls, 1u << 16 | 0);
}

// Read as Event Viewer reads it once the source is registered: the
// system's own message functions on the executable as a data file.
TEST(LauncherBinaryTest, MessageTableHoldsASentenceForEachEventAndNoOther) {
  std::string path = std::string("Z:") + LAUNCHER_PATH;
  std::replace(path.begin(), path.end(), '/', '\\');
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr) << path;
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), RT_MESSAGETABLE);
  ASSERT_NE(found, nullptr);
  const auto* table =
      static_cast<const MESSAGE_RESOURCE_DATA*>(LockResource(LoadResource(module, found)));
  std::set<uint32_t> in_table;
  for (DWORD block = 0; block < table->NumberOfBlocks; ++block) {
    for (DWORD id = table->Blocks[block].LowId; id <= table->Blocks[block].HighId; ++id)
      in_table.insert(id);
  }
  std::set<uint32_t> rows;
  for (const StartEventRow& row : kStartEventRows) rows.insert(row.id);
  EXPECT_EQ(in_table, rows);

  const wchar_t* const words[] = {L"folder=F", L"program=P", L"from=S", L"copied=1", L"name=N"};
  DWORD_PTR strings[5];
  for (int i = 0; i < 5; ++i) strings[i] = reinterpret_cast<DWORD_PTR>(words[i]);
  for (const StartEventRow& row : kStartEventRows) {
    wchar_t text[1024] = L"";
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, row.id,
                       0x409, text, 1024, reinterpret_cast<va_list*>(strings));
    if (length == 0) {
      ADD_FAILURE() << "no message " << row.id;
      continue;
    }
    const std::wstring message(text, length);
    EXPECT_TRUE(message.starts_with(L"Pyrel-Loader ") || message.starts_with(L"The ")) << row.id;
    // Every string reaches the sentence, each on a line of its own.
    for (const wchar_t* string : words)
      EXPECT_NE(message.find(std::wstring(L"\r\n") + string + L"\r\n"), std::wstring::npos)
          << row.id << " " << string;
  }
  FreeLibrary(module);
}
#endif

#ifndef _WIN32
// Without a display, or with one that cannot be opened (the dialog tool then
// fails and says so itself), the message reaches standard error whole.
TEST_F(OsTest, ShowErrorWithoutAUsableDisplayWritesTheMessageToStandardError) {
  const char* display = getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("WAYLAND_DISPLAY");
  desktop.SetApplicationTitle("Pyrel-Loader");
  for (const char* setting : {static_cast<const char*>(nullptr), ":77"}) {
    if (setting) {
      setenv("DISPLAY", setting, 1);
    } else {
      unsetenv("DISPLAY");
    }
    testing::internal::CaptureStderr();

    desktop.ShowError("\xCB\xE8\xEF\xF1\xE2\xE0!");

    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string line = "Pyrel-Loader: Липсва!\n";
    if (setting) {
      EXPECT_TRUE(printed.ends_with(line)) << printed;
    } else {
      EXPECT_EQ(printed, line);
    }
  }
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

// A dialog tool that draws UTF-8 only in a UTF-8 locale gets one whatever the
// launcher's own locale, and the launcher waits for the answer before going
// on; an answered dialog is not printed again.
TEST_F(OsTest, ShowErrorWaitsForTheDialogToolInAUtf8Locale) {
  folder.MakeFolder("bin");
  const std::string tool =
      folder.Write("bin/xmessage", "#!/bin/sh\n/bin/sleep 0.2\necho \"$LC_ALL\" > \"$0.locale\"\n");
  chmod(tool.c_str(), 0755);
  std::map<std::string, std::string> saved;
  for (const char* name : {"PATH", "DISPLAY", "LC_ALL"}) {
    if (const char* value = getenv(name)) saved[name] = value;
  }
  setenv("PATH", (root + "bin").c_str(), 1);
  setenv("DISPLAY", ":77", 1);
  setenv("LC_ALL", "bg_BG.CP1251", 1);
  testing::internal::CaptureStderr();

  desktop.ShowError("\xCB\xE8\xEF\xF1\xE2\xE0!");

  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(folder.Read("bin/xmessage.locale"), "C.UTF-8\n");
  for (const char* name : {"PATH", "DISPLAY", "LC_ALL"}) {
    if (saved.count(name)) {
      setenv(name, saved[name].c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
}

// In a session of its own, so that closing the launcher's terminal does not
// take the program with it.
// The start may hold more copies open than the usual limit lets a process
// open files; the program it starts has the limit the start began with.
TEST_F(OsTest, HeldCopiesMayPassTheLimitTheStartedProgramKeeps) {
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit began = before;
  began.rlim_cur = std::min<rlim_t>(before.rlim_max, 1024);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &began), 0);
  const std::string target =
      folder.Write("Vestinel.exe", "#!/bin/sh\nulimit -n > limit.tmp\nmv limit.tmp limit.log\n");
  chmod(target.c_str(), 0755);

  const size_t most = os.MostHeldCopies();
  struct rlimit raised;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
  desktop.ShellStart("open", target, nullptr, "\"" + root + "\"", kShowNormal);

  const rlim_t open_at_most = std::min<rlim_t>(began.rlim_max, kOpenFilesAtMost);
  EXPECT_EQ(most, open_at_most - kOpenFilesBesideCopies);
  EXPECT_EQ(raised.rlim_cur, std::max(began.rlim_cur, open_at_most));
  for (int i = 0; i < 500 && !folder.Exists("limit.log"); ++i) usleep(10000);
  EXPECT_EQ(folder.Read("limit.log"), std::to_string(began.rlim_cur) + "\n");
  setrlimit(RLIMIT_NOFILE, &before);
}

TEST_F(OsTest, ShellStartRunsAnExecutableTargetInItsFolderWithoutArguments) {
  const std::string target =
      folder.Write("Vestinel.exe",
                   "#!/bin/sh\nsession=$(cut -d' ' -f6 /proc/$$/stat)\n"
                   "[ \"$session\" = $$ ] && leader=leader || leader=member\n"
                   "echo \"$# $(pwd) $leader\" > started.tmp\nmv started.tmp started.log\n");
  chmod(target.c_str(), 0755);

  desktop.ShellStart("open", target, nullptr, "\"" + root + "\"", kShowNormal);

  for (int i = 0; i < 500 && !folder.Exists("started.log"); ++i) usleep(10000);
  const std::string canonical = fs::canonical(root).string();
  EXPECT_EQ(folder.Read("started.log"), "0 " + canonical + " leader\n");
}
#endif

}  // namespace
