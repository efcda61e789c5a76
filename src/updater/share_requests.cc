#include "updater/share_requests.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "os/answers.h"
#include "updater/version_record.h"
#include "updater/version_string.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiter looks whether a long copy is still moving.
constexpr std::chrono::milliseconds kLookInterval{50};

}  // namespace

struct ShareRequests::Request {
  std::function<void(FileSystem&)> run;
  bool done = false;
  bool copy = false;  // its progress is bytes copied
  Progress progress{0};
};

// What the workers share with the waiters. Workers hold it too, so that one
// the share lets go of after this object is gone finds it still there.
struct ShareRequests::Pool {
  explicit Pool(FileSystem& system) : system(system) {}

  FileSystem& system;
  std::mutex mutex;
  std::condition_variable queued;
  std::condition_variable answered;
  std::deque<std::shared_ptr<Request>> requests;
  std::vector<const Request*> running;
  std::vector<std::thread> threads;
  std::vector<std::thread::id> left;  // threads whose work is over
  unsigned workers = 0;
  unsigned idle = 0;
  unsigned waiting_for = 0;     // requests asked and not answered
  Clock::time_point last_sign;  // of life from the share
  uint64_t moved_seen = 0;      // by the last look at the copies running
  CopiedSoFar copies_ended;     // by copies no longer running
  bool stalled = false;
  bool closing = false;

  // How far the running requests have come: calls answered, bytes copied,
  // entries listed.
  uint64_t Moved() const {
    uint64_t moved = 0;
    for (const Request* request : running) moved += request->progress;
    return moved;
  }

  // Waits a little for an answer, then tells whether the share has been
  // silent for |limit|: no request answered, no call of one, no copy or
  // listing moving. Once it has, it stays stalled. Called with |mutex| held
  // in |lock|.
  bool WaitSilent(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit) {
    answered.wait_for(lock, kLookInterval);
    const Clock::time_point now = Clock::now();
    const uint64_t moved = Moved();
    if (moved != moved_seen) {
      moved_seen = moved;
      last_sign = now;
    }
    if (now - last_sign >= limit) stalled = true;
    return stalled;
  }
};

ShareRequests::ShareRequests(FileSystem& system, std::chrono::milliseconds second, unsigned threads)
    : ForwardingFileSystem(system),
      system_(system),
      second_(second),
      threads_(threads),
      pool_(std::make_shared<Pool>(system)) {}

ShareRequests::~ShareRequests() {
  EndWorkers();
}

// A thread cut short by the process's end may leave a lock of the system's
// own held (Wine's memory lock, the heap's), and the end waits for it, so the
// threads the share answered are joined first. One the share still holds,
// even for a request nobody waits for any more, is left to the system once
// the share has been silent for the stall limit.
bool ShareRequests::EndWorkers() {
  Pool& pool = *pool_;
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(pool.mutex);
    pool.closing = true;
    pool.queued.notify_all();
    pool.last_sign = Clock::now();
    while (pool.workers > (pool.stalled ? pool.running.size() : 0))
      pool.WaitSilent(lock, stall_limit_.count() * second_);
    threads.swap(pool.threads);
  }
  bool all_ended = true;
  for (std::thread& thread : threads) {
    std::unique_lock lock(pool.mutex);
    const bool over = std::ranges::find(pool.left, thread.get_id()) != pool.left.end();
    lock.unlock();
    if (over) {
      thread.join();
      continue;
    }
    thread.detach();
    all_ended = false;
  }
  return all_ended;
}

void ShareRequests::Watch(const std::string& folder, std::chrono::seconds stall_limit) {
  folder_ = folder;
  stall_limit_ = stall_limit;
  // Asked of the share itself, which may already be silent.
  on_local_disk_ =
      Ask(false, [folder](FileSystem& os, Progress*) { return os.IsOnLocalDisk(folder); });
}

bool ShareRequests::Stalled() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->stalled;
}

CopiedSoFar ShareRequests::Copied() const {
  std::lock_guard lock(pool_->mutex);
  CopiedSoFar copied = pool_->copies_ended;
  for (const Request* request : pool_->running) {
    if (request->copy) copied.bytes += request->progress;
  }
  return copied;
}

// A waiter looks at the copies only now and then: bytes arriving since its
// last look are news it has not had yet.
std::chrono::milliseconds ShareRequests::SilentFor() const {
  std::lock_guard lock(pool_->mutex);
  const Pool& pool = *pool_;
  if (pool.waiting_for == 0 || pool.stalled || pool.Moved() != pool.moved_seen)
    return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pool.last_sign);
}

bool ShareRequests::Watched(const std::string& path) const {
  return !folder_.empty() && path.starts_with(folder_);
}

bool ShareRequests::OnShare(const std::string& path) const {
  return !on_local_disk_ && Watched(path);
}

// A worker takes requests until the pool closes. A request still queued when
// the share stalled is never made: nobody waits for it any more.
void ShareRequests::Serve(std::shared_ptr<Pool> pool) {
  std::unique_lock lock(pool->mutex);
  for (;;) {
    ++pool->idle;
    pool->queued.wait(lock, [&] { return pool->closing || !pool->requests.empty(); });
    --pool->idle;
    if (pool->requests.empty()) break;
    const std::shared_ptr<Request> request = pool->requests.front();
    pool->requests.pop_front();
    if (pool->stalled) continue;
    pool->running.push_back(request.get());
    lock.unlock();
    // What throws (memory running out, say) fails as the request would have
    // failed: on a worker it would end the process.
    try {
      request->run(pool->system);
    } catch (...) {
    }
    lock.lock();
    if (request->copy) {
      ++pool->copies_ended.files;
      pool->copies_ended.bytes += request->progress;
    }
    std::erase(pool->running, request.get());
    request->done = true;
    --pool->waiting_for;
    pool->last_sign = Clock::now();
    pool->answered.notify_all();
  }
  pool->left.push_back(std::this_thread::get_id());
  --pool->workers;
  pool->answered.notify_all();
}

// Bytes arriving for any copy count: the copies in flight share the link,
// and the server answers them in its own order.
bool ShareRequests::Await(Request& request) {
  Pool& pool = *pool_;
  std::unique_lock lock(pool.mutex);
  while (!request.done)
    if (pool.stalled || pool.WaitSilent(lock, stall_limit_.count() * second_)) return request.done;
  return true;
}

template <typename Result, typename Operation>
std::shared_ptr<ShareRequests::Request> ShareRequests::Send(std::shared_ptr<Result> result,
                                                            Operation operation, bool copy) {
  auto request = std::make_shared<Request>();
  request->copy = copy;
  // The request's own counter: it lives as long as the worker needs it.
  // Every call the system answers for it counts, as its bytes and entries do.
  request->run = [result, operation, counter = &request->progress](FileSystem& system) {
    CountedAnswers answers(counter);
    *result = operation(system, counter);
  };
  std::unique_lock lock(pool_->mutex);
  if (pool_->stalled) return nullptr;
  // An idle worker may not have woken yet for a request queued before: each
  // queued request needs a worker of its own.
  if (pool_->requests.size() >= pool_->idle && pool_->workers < threads_) {
    try {
      pool_->threads.emplace_back(Serve, pool_);
      ++pool_->workers;
    } catch (...) {
    }
  }
  // Without a thread of its own, the request waits as long as it takes.
  if (pool_->workers == 0) {
    lock.unlock();
    request->run(system_);
    request->done = true;
    return request;
  }
  // The silence is counted from the first request nobody has answered.
  if (pool_->waiting_for++ == 0) pool_->last_sign = Clock::now();
  pool_->requests.push_back(request);
  pool_->queued.notify_one();
  return request;
}

template <typename Result, typename Operation>
Result ShareRequests::Ask(Result failed, Operation operation) {
  auto result = std::make_shared<Result>(failed);
  const std::shared_ptr<Request> request = Send(result, operation);
  if (!request || !Await(*request)) return failed;
  // The worker is done with it: a listing is moved out, not copied.
  return std::move(*result);
}

bool ShareRequests::FileExists(const std::string& path) {
  if (!OnShare(path)) return Wrapped().FileExists(path);
  return Ask(false, [path](FileSystem& os, Progress*) { return os.FileExists(path); });
}

bool ShareRequests::DirectoryExists(const std::string& path) {
  if (!OnShare(path)) return Wrapped().DirectoryExists(path);
  return Ask(false, [path](FileSystem& os, Progress*) { return os.DirectoryExists(path); });
}

uint32_t ShareRequests::GetAttributes(const std::string& path) {
  if (!OnShare(path)) return Wrapped().GetAttributes(path);
  return Ask(kInvalidAttributes,
             [path](FileSystem& os, Progress*) { return os.GetAttributes(path); });
}

// The entries of a long listing coming in are signs of life, as a copy's
// bytes are.
FolderEntries ShareRequests::ListFolder(const std::string& folder, Progress* listed) {
  if (!OnShare(folder)) return Wrapped().ListFolder(folder, listed);
  return Ask(FolderEntries(), [folder](FileSystem& os, Progress* counter) {
    return os.ListFolder(folder, counter);
  });
}

bool ShareRequests::DescribeFile(const std::string& path, DirEntry* entry) {
  if (!OnShare(path)) return Wrapped().DescribeFile(path, entry);
  using Described = std::pair<bool, DirEntry>;
  const Described described = Ask(Described(), [path](FileSystem& os, Progress*) {
    Described answer;
    answer.first = os.DescribeFile(path, &answer.second);
    return answer;
  });
  if (described.first) *entry = described.second;
  return described.first;
}

bool ShareRequests::IsCopyOf(const std::string& from, const std::string& to) {
  if (!OnShare(from) && !OnShare(to)) return Wrapped().IsCopyOf(from, to);
  return Ask(false, [from, to](FileSystem& os, Progress*) { return os.IsCopyOf(from, to); });
}

bool ShareRequests::IsWholeFile(const std::string& path) {
  if (!OnShare(path)) return Wrapped().IsWholeFile(path);
  return Ask(false, [path](FileSystem& os, Progress*) { return os.IsWholeFile(path); });
}

// A request a worker answers with whether it did what it was asked, and its
// answer.
template <typename Answer>
class ShareRequests::InFlight : public Started<Answer> {
 public:
  using Reply = std::pair<bool, Answer>;

  InFlight(ShareRequests& share, std::shared_ptr<Request> request, std::shared_ptr<Reply> reply)
      : share_(share), request_(std::move(request)), reply_(std::move(reply)) {}

  bool Await(Answer* answer) override {
    if (!request_ || !share_.Await(*request_)) {
      *answer = {};
      return false;
    }
    *answer = reply_->second;
    return reply_->first;
  }

 private:
  ShareRequests& share_;
  const std::shared_ptr<Request> request_;  // null: never sent, the share had stalled
  const std::shared_ptr<Reply> reply_;
};

unsigned ShareRequests::MostAtOnce() const {
  return threads_;
}

// The copy the worker makes is claimed by this process as any other: if the
// share lets go of it after the start gave up, it stays where it is until
// the next start removes it.
std::unique_ptr<StartedCopy> ShareRequests::StartCopy(const std::string& from,
                                                      const std::string& to) {
  if (!Watched(from)) return CopiesInTurn(Wrapped()).StartCopy(from, to);
  // Why a copy failed is the worker's to tell: each thread has its own.
  using Copy = InFlight<CopyAnswer>;
  auto reply = std::make_shared<Copy::Reply>();
  std::shared_ptr<Request> request = Send(
      reply,
      [from, to](FileSystem& os, Progress* counter) {
        Copy::Reply copy;
        copy.first = os.CopyToNewFile(from, to, counter, &copy.second.digest);
        if (!copy.first) copy.second.error = os.LastError();
        return copy;
      },
      true);
  return std::make_unique<Copy>(*this, std::move(request), std::move(reply));
}

namespace {

// The version's text is made where the look is made, as the walk would make
// it.
LookAnswer LookAt(FileSystem& os, const std::string& path, ShareLook look) {
  LookAnswer found;
  if (look == ShareLook::kVersion) found.version = GetFileVersionString(os, path);
  if (look == ShareLook::kWhole) found.whole = os.IsWholeFile(path);
  return found;
}

}  // namespace

std::unique_ptr<StartedRead> ShareRequests::StartRead(const std::string& path, ShareLook look) {
  if (!OnShare(path))
    return std::make_unique<Answered<LookAnswer>>(true, LookAt(Wrapped(), path, look));
  using Read = InFlight<LookAnswer>;
  auto reply = std::make_shared<Read::Reply>();
  std::shared_ptr<Request> request = Send(reply, [path, look](FileSystem& os, Progress*) {
    return Read::Reply{true, LookAt(os, path, look)};
  });
  return std::make_unique<Read>(*this, std::move(request), std::move(reply));
}

bool ShareRequests::CopyToNewFile(const std::string& from, const std::string& to, Progress* copied,
                                  uint64_t* digest) {
  if (!OnShare(from)) return Wrapped().CopyToNewFile(from, to, copied, digest);
  CopyAnswer answer;
  const bool made = StartCopy(from, to)->Await(&answer);
  if (made && digest) *digest = answer.digest;
  copy_error_ = answer.error;
  copy_failed_last_ = !made;
  return made;
}

bool ShareRequests::IsOnLocalDisk(const std::string& folder) {
  if (!Watched(folder)) return Wrapped().IsOnLocalDisk(folder);
  return on_local_disk_;
}

std::string ShareRequests::ReadIniString(const std::string& path, const std::string& section,
                                         const std::string& key, const std::string& default_value) {
  if (!OnShare(path)) return Wrapped().ReadIniString(path, section, key, default_value);
  return Ask(default_value, [=](FileSystem& os, Progress*) {
    return os.ReadIniString(path, section, key, default_value);
  });
}

bool ShareRequests::ReadFixedFileVersion(const std::string& path, uint32_t* version_ms,
                                         uint32_t* version_ls) {
  if (!OnShare(path)) return Wrapped().ReadFixedFileVersion(path, version_ms, version_ls);
  struct Version {
    bool found = false;
    uint32_t ms = 0;
    uint32_t ls = 0;
  };
  const Version version = Ask(Version(), [path](FileSystem& os, Progress*) {
    Version answer;
    answer.found = os.ReadFixedFileVersion(path, &answer.ms, &answer.ls);
    return answer;
  });
  if (!version.found) return false;
  *version_ms = version.ms;
  *version_ls = version.ls;
  return true;
}

bool ShareRequests::ReadSmallFile(const std::string& path, size_t limit, std::string* content) {
  if (!OnShare(path)) return Wrapped().ReadSmallFile(path, limit, content);
  using Read = std::pair<bool, std::string>;
  const Read read = Ask(Read(), [path, limit](FileSystem& os, Progress*) {
    Read answer;
    answer.first = os.ReadSmallFile(path, limit, &answer.second);
    return answer;
  });
  if (read.first) *content = read.second;
  return read.first;
}

namespace {

// Beside the record of versions: what the next start of this folder waits.
std::string StallMarkPath(LaunchContext& context) {
  const std::string cache = context.os.workstation->CacheFolder();
  if (cache.empty()) return "";
  return cache + VersionRecordName(context.ProgramFolder) + ".wait";
}

std::chrono::seconds MarkedLimit(LaunchContext& context, const std::string& mark) {
  std::string text;
  if (mark.empty() || !context.os.files->ReadSmallFile(mark, 16, &text)) return kFirstStallLimit;
  int seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    seconds = std::min(seconds * 10 + (c - '0'), static_cast<int>(kLongestStallLimit.count()));
  }
  return std::clamp(std::chrono::seconds(seconds), kFirstStallLimit, kLongestStallLimit);
}

}  // namespace

void WatchNewVersionFolder(LaunchContext& context) {
  if (!context.share) return;
  // Before the first request, while this is the only thread.
  context.os.desktop->PrepareShellStart();
  context.share->Watch(context.NewVerPath, MarkedLimit(context, StallMarkPath(context)));
}

void SettleNewVersionFolder(LaunchContext& context) {
  if (!context.share) return;
  const std::string mark = StallMarkPath(context);
  const std::chrono::seconds limit = context.share->StallLimit();
  if (!context.share->Stalled()) {
    if (limit != kFirstStallLimit && !mark.empty()) context.os.files->RemoveFile(mark);
    return;
  }
  context.report->ShareDidNotAnswer(context, static_cast<unsigned>(limit.count()));
  if (!mark.empty())
    context.os.files->WriteFileAtomically(
        mark, std::to_string(std::min(2 * limit, kLongestStallLimit).count()));
}

bool ShareStalled(const LaunchContext& context) {
  return context.share && context.share->Stalled();
}

ShareRequests* RequestsAtOnce(const LaunchContext& context) {
  if (!context.share || context.os.files != context.share || context.share->MostAtOnce() == 0)
    return nullptr;
  return context.share;
}

bool ShareRequests::ReplaceSharedFile(const std::string& path, const std::string& content) {
  if (!OnShare(path)) return Wrapped().ReplaceSharedFile(path, content);
  return Ask(false, [path, content](FileSystem& os, Progress*) {
    return os.ReplaceSharedFile(path, content);
  });
}

std::unique_ptr<FileReader> ShareRequests::OpenSmallFile(const std::string& path, size_t limit) {
  if (!OnShare(path)) return Wrapped().OpenSmallFile(path, limit);
  return FileSystem::OpenSmallFile(path, limit);
}

SystemError ShareRequests::LastError() {
  return copy_failed_last_ ? copy_error_ : system_.LastError();
}
