#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/posix_calls.h"
#include "os/shared_records.h"

bool SystemSharedRecords::Read(const std::string& program_folder, size_t limit,
                               std::string* bytes) {
  const int fd = open(FileForEveryUser(program_folder, ".versions").c_str(),
                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool read_whole =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit;
  if (read_whole) {
    bytes->assign(static_cast<size_t>(st.st_size), '\0');
    read_whole = pread(fd, bytes->data(), bytes->size(), 0) == st.st_size;
  }
  close(fd);
  return read_whole;
}

// Whoever may write the folder may write its record: it is given the
// folder's permission to write, whatever this user's umask.
bool SystemSharedRecords::Write(const std::string& program_folder, std::string_view bytes) {
  struct stat folder;
  if (stat(program_folder.c_str(), &folder) != 0) return false;
  const int fd = open(FileForEveryUser(program_folder, ".versions").c_str(),
                      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat file;
  bool written = fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
  if (written && file.st_uid == geteuid()) fchmod(fd, 0644 | (folder.st_mode & 0022));
  written = written && ftruncate(fd, 0) == 0 && WriteAll(fd, bytes.data(), bytes.size());
  close(fd);
  return written;
}
