// Requests to the new-version folder, made on worker threads and given up
// once the share falls silent.
#ifndef PYREL_UPDATER_SHARE_REQUESTS_H_
#define PYREL_UPDATER_SHARE_REQUESTS_H_

#include <chrono>
#include <memory>
#include <string>

#include "launcher/launch_context.h"
#include "os/forwarding_file_system.h"
#include "updater/copy_requests.h"
#include "updater/version_reads.h"

// Copies ended and bytes copied.
struct CopiedSoFar {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Requests to the share in flight at once, and so its threads, at most.
constexpr unsigned kShareThreadsAtMost = 8;

// A server that stops answering holds a request for the system's own
// timeouts, tens of seconds, or for ever where a share waits for its server
// to come back; the user's program must not wait with it. So every
// operation on a path inside the watched folder runs on a worker thread,
// and the caller waits only while the share shows signs of life: a request
// answered, or any call one makes (an open, a status call, a read, a
// close), a copy's bytes or a listing's entries arriving. Once the share
// has been silent for the stall limit, the waiting request fails, every
// later one fails at once, and Stalled() tells the sequence to stop
// updating. What a worker the share still holds does afterwards is never
// used: a copy it finishes is a file this process holds and nobody moves
// into place, which the next start removes as a leftover. Operations on
// other paths go straight to the system on the caller's thread.
//
// A watched folder on a disk of this machine has no server to fall silent,
// and handing each request to a worker and back costs more than most
// requests to a disk: its requests are made on the caller's thread, except
// copies, which still go several at once, since the disk takes their writes
// side by side.
//
// Copies and version reads from the share may also be started without
// waiting: several are then in flight at once, and the bytes of any copy, or
// the answer to any request, are a sign of life for whoever waits.
class ShareRequests : public ForwardingFileSystem, public CopyRequests, public ReadRequests {
 public:
  // |system| must outlive every worker: a worker the share holds may return
  // at any time until the process ends. |second| is how long a second of
  // the stall limit lasts: shorter in tests. |threads| is how many requests
  // may run at once on threads of their own; with none, each runs on the
  // caller's thread, is waited for as long as the system takes, and the
  // share never counts as silent.
  explicit ShareRequests(FileSystem& system,
                         std::chrono::milliseconds second = std::chrono::seconds(1),
                         unsigned threads = kShareThreadsAtMost);
  ~ShareRequests() override;

  // Ends the workers before the process ends: no more requests are taken.
  // False when a worker the share holds was left running.
  bool EndWorkers();

  // From now on, operations on paths in |folder| go through workers. What
  // must be made while this is the only thread is made before.
  void Watch(const std::string& folder, std::chrono::seconds stall_limit);
  bool Stalled() const;
  std::chrono::seconds StallLimit() const { return stall_limit_; }
  // The stall limit as the waiters count it.
  std::chrono::milliseconds StallWait() const { return stall_limit_.count() * second_; }
  // How long a request has waited with no sign of life from the share;
  // zero while nothing waits, something moves, or once it stalled.
  std::chrono::milliseconds SilentFor() const;
  // What the copies from the share have moved so far, those still running
  // too.
  CopiedSoFar Copied() const;

  // What a request on a path in the watched folder asks of the share.
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  uint32_t GetAttributes(const std::string& path) override;
  FolderEntries ListFolder(const std::string& folder, Progress* listed = nullptr) override;
  bool DescribeFile(const std::string& path, DirEntry* entry) override;
  bool IsCopyOf(const std::string& from, const std::string& to) override;
  bool IsWholeFile(const std::string& path) override;
  bool CopyToNewFile(const std::string& from, const std::string& to, Progress* copied = nullptr,
                     uint64_t* digest = nullptr) override;
  bool IsOnLocalDisk(const std::string& folder) override;
  std::string ReadIniString(const std::string& path, const std::string& section,
                            const std::string& key, const std::string& default_value) override;
  bool ReadFixedFileVersion(const std::string& path, uint32_t* version_ms,
                            uint32_t* version_ls) override;
  bool ReadSmallFile(const std::string& path, size_t limit, std::string* content) override;
  std::unique_ptr<FileReader> OpenSmallFile(const std::string& path, size_t limit) override;
  bool ReplaceSharedFile(const std::string& path, const std::string& content) override;
  SystemError LastError() override;

  unsigned MostAtOnce() const override;
  std::unique_ptr<StartedCopy> StartCopy(const std::string& from, const std::string& to) override;
  std::unique_ptr<StartedRead> StartRead(const std::string& path, ShareLook look) override;

 private:
  struct Pool;
  struct Request;
  template <typename Answer>
  class InFlight;

  static void Serve(std::shared_ptr<Pool> pool);
  // Whether |path| lies in the watched folder, and whether its requests are
  // handed to workers.
  bool Watched(const std::string& path) const;
  bool OnShare(const std::string& path) const;
  // The result of |operation| on the system, or |failed| once the share has
  // been silent too long.
  template <typename Result, typename Operation>
  Result Ask(Result failed, Operation operation);
  // Hands |operation| to a worker, which puts its result in |result|; null
  // once the share stalled.
  template <typename Result, typename Operation>
  std::shared_ptr<Request> Send(std::shared_ptr<Result> result, Operation operation,
                                bool copy = false);
  // Waits for |request| while the share shows life; false once it stalled.
  bool Await(Request& request);

 protected:
  // The system, for a request made on the caller's thread.
  FileSystem& Wrapped() override {
    copy_failed_last_ = false;
    return system_;
  }

 private:
  FileSystem& system_;
  // Why the last request, when it was a copy from the share that failed,
  // failed.
  SystemError copy_error_;
  bool copy_failed_last_ = false;
  const std::chrono::milliseconds second_;
  const unsigned threads_;
  std::string folder_;  // empty until watched
  bool on_local_disk_ = false;
  std::chrono::seconds stall_limit_{0};
  std::shared_ptr<Pool> pool_;
};

// The stall limit a start waits for: longer after starts that gave up, so
// that a share that is always slow is not locked out for ever, and back to
// the first once a start gets through.
constexpr std::chrono::seconds kFirstStallLimit{4};
constexpr std::chrono::seconds kLongestStallLimit{16};

// Puts the new-version folder's requests under the deadline this start
// waits for, when the run has ShareRequests at all.
void WatchNewVersionFolder(LaunchContext& context);
// Tells whether updating stopped because the share fell silent, and leaves
// the next start the wait it should allow.
void SettleNewVersionFolder(LaunchContext& context);
bool ShareStalled(const LaunchContext& context);
// The share's requests, for copies and version reads made several at once,
// where the run's system is the share's own; null elsewhere: a dry run that
// watches the share makes no copy, and reads through its own view.
ShareRequests* RequestsAtOnce(const LaunchContext& context);

#endif  // PYREL_UPDATER_SHARE_REQUESTS_H_
