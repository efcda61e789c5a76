// A read-only pass-through file system that answers every request 0.5 ms
// late, as a network share a round trip away would; SLOW_SHARE_DELAY=SECONDS
// (say 0.1, 1.75) sets another delay. SLOW_SHARE_CACHE=SECONDS lets the
// kernel keep names and attributes that long, as an SMB client keeps them,
// where by default it keeps none and every look-up is a request. Run
// single-threaded (with -s), requests queue as they would on one
// connection; without -s it serves several at once, as an SMB server does.
//
//   slow_share SOURCE_DIR STATS_FILE MOUNTPOINT [-s] [fuse options]
//
// On SIGUSR1 it writes the number of requests served so far, by kind, to
// STATS_FILE and starts counting from zero again.
//
// SLOW_SHARE_FREEZE=KIND[:NAME[:OFFSET]] makes it a server that stops
// answering at one step: at the first request of KIND ("getattr",
// "opendir", "readdir", "open", "read") on a path that ends in NAME, and for
// a read at OFFSET or beyond, it stops itself (SIGSTOP) before answering.
// Once only: after SIGCONT it answers again.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kGetattr, kOpendir, kReaddir, kReleasedir, kOpen, kRead, kRelease, kFlush, kStatfs, kKinds };
static const char* const kKindNames[kKinds] = {
    "getattr", "opendir", "readdir", "releasedir", "open", "read", "release", "flush", "statfs"};
static volatile sig_atomic_t counts[kKinds];
static const char* source_dir;
static const char* stats_file;
static int freeze_kind = -1;
static const char* freeze_name = "";
static long long freeze_offset;
static struct timespec delay = {0, 500 * 1000};
static double cache_seconds;

// The seconds the variable |name| gives, |otherwise| when it is not set.
static double Seconds(const char* name, double otherwise) {
  const char* text = getenv(name);
  if (!text || !*text) return otherwise;
  char* end;
  const double seconds = strtod(text, &end);
  if (*end || seconds < 0 || seconds > 3600) {
    fprintf(stderr, "slow_share: %s is not seconds: %s\n", name, text);
    exit(2);
  }
  return seconds;
}

static void ParseDelay(void) {
  const double seconds = Seconds("SLOW_SHARE_DELAY", 0.0005);
  delay.tv_sec = (time_t)seconds;
  delay.tv_nsec = (long)((seconds - (double)delay.tv_sec) * 1e9);
  cache_seconds = Seconds("SLOW_SHARE_CACHE", 0);
}

static void ParseFreeze(void) {
  const char* rule = getenv("SLOW_SHARE_FREEZE");
  if (!rule || !*rule) return;
  static char copy[PATH_MAX];
  snprintf(copy, sizeof copy, "%s", rule);
  char* name = strchr(copy, ':');
  if (name) *name++ = 0;
  char* offset = name ? strchr(name, ':') : NULL;
  if (offset) *offset++ = 0;
  for (int kind = 0; kind < kKinds; ++kind) {
    if (strcmp(copy, kKindNames[kind]) == 0) freeze_kind = kind;
  }
  if (freeze_kind < 0) {
    fprintf(stderr, "slow_share: no such request kind: %s\n", copy);
    exit(2);
  }
  freeze_name = name ? name : "";
  freeze_offset = offset ? atoll(offset) : 0;
}

static void MaybeFreeze(int kind, const char* path, off_t offset) {
  if (kind != freeze_kind || offset < freeze_offset) return;
  const size_t length = strlen(path), name_length = strlen(freeze_name);
  if (length < name_length || strcmp(path + length - name_length, freeze_name) != 0) return;
  freeze_kind = -1;
  raise(SIGSTOP);
}

static void Served(int kind) {
  counts[kind]++;
  nanosleep(&delay, NULL);
}

static void Source(char* out, const char* path) {
  snprintf(out, PATH_MAX, "%s%s", source_dir, path);
}

static void DumpCounts(int signal_number) {
  (void)signal_number;
  char text[512];
  int length = 0;
  for (int kind = 0; kind < kKinds; ++kind) {
    length += snprintf(text + length, sizeof text - length, "%s %d\n", kKindNames[kind],
                       (int)counts[kind]);
    counts[kind] = 0;
  }
  const int fd = open(stats_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (write(fd, text, length) < 0) {
  }
  close(fd);
}

static int DoGetattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  MaybeFreeze(kGetattr, path, 0);
  Served(kGetattr);
  char real[PATH_MAX];
  Source(real, path);
  return lstat(real, st) == 0 ? 0 : -errno;
}

static int DoOpendir(const char* path, struct fuse_file_info* fi) {
  MaybeFreeze(kOpendir, path, 0);
  Served(kOpendir);
  char real[PATH_MAX];
  Source(real, path);
  DIR* dir = opendir(real);
  if (!dir) return -errno;
  fi->fh = (uint64_t)(uintptr_t)dir;
  return 0;
}

static int DoReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                     struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)flags;
  MaybeFreeze(kReaddir, path, 0);
  Served(kReaddir);
  DIR* dir = (DIR*)(uintptr_t)fi->fh;
  rewinddir(dir);
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    struct stat st = {0};
    st.st_ino = entry->d_ino;
    st.st_mode = (mode_t)DTTOIF(entry->d_type);
    if (fill(buffer, entry->d_name, &st, 0, 0)) break;
  }
  return 0;
}

static int DoReleasedir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Served(kReleasedir);
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int DoOpen(const char* path, struct fuse_file_info* fi) {
  MaybeFreeze(kOpen, path, 0);
  Served(kOpen);
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  char real[PATH_MAX];
  Source(real, path);
  const int fd = open(real, O_RDONLY);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int DoRead(const char* path, char* buffer, size_t size, off_t offset,
                  struct fuse_file_info* fi) {
  MaybeFreeze(kRead, path, offset);
  Served(kRead);
  const ssize_t got = pread((int)fi->fh, buffer, size, offset);
  return got < 0 ? -errno : (int)got;
}

static int DoFlush(const char* path, struct fuse_file_info* fi) {
  (void)path;
  (void)fi;
  Served(kFlush);
  return 0;
}

static int DoRelease(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Served(kRelease);
  close((int)fi->fh);
  return 0;
}

static int DoStatfs(const char* path, struct statvfs* st) {
  (void)path;
  Served(kStatfs);
  return statvfs(source_dir, st) == 0 ? 0 : -errno;
}

// Attributes are asked for again on every look-up, as a share that caches
// nothing would, unless SLOW_SHARE_CACHE says otherwise.
static void* DoInit(struct fuse_conn_info* conn, struct fuse_config* config) {
  (void)conn;
  config->entry_timeout = cache_seconds;
  config->attr_timeout = cache_seconds;
  config->negative_timeout = 0;
  config->use_ino = 1;
  return NULL;
}

static const struct fuse_operations kOperations = {
    .getattr = DoGetattr,
    .open = DoOpen,
    .read = DoRead,
    .statfs = DoStatfs,
    .flush = DoFlush,
    .release = DoRelease,
    .opendir = DoOpendir,
    .readdir = DoReaddir,
    .releasedir = DoReleasedir,
    .init = DoInit,
};

int main(int argc, char* argv[]) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s SOURCE_DIR STATS_FILE MOUNTPOINT [fuse options]\n", argv[0]);
    return 2;
  }
  source_dir = realpath(argv[1], NULL);
  stats_file = argv[2];
  if (!source_dir) {
    perror(argv[1]);
    return 2;
  }
  ParseFreeze();
  ParseDelay();
  signal(SIGUSR1, DumpCounts);
  argv[2] = argv[0];
  return fuse_main(argc - 2, argv + 2, &kOperations, NULL);
}
