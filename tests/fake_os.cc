#include "fake_os.h"

#include <cstdio>
#include <new>
#include <thread>

#include "common/text_rules.h"
#include "launcher/launch_context.h"
#include "os/answers.h"
#include "os/content_digest.h"
#include "os/profile_reader.h"

// Either slash may be given: "Suite/" becomes "C:\Suite\" on Windows and "/Suite/" elsewhere.
std::string FakePath(const std::string& relative) {
#ifdef _WIN32
  std::string path = "C:\\" + relative;
#else
  std::string path = "/" + relative;
#endif
  for (char& c : path) {
    if (c == '/' || c == '\\') c = kPathSeparator;
  }
  return path;
}

namespace {

// Counts a call while it runs.
class Running {
 public:
  explicit Running(std::atomic<unsigned>& running) : running_(running) { ++running_; }
  ~Running() { --running_; }

 private:
  std::atomic<unsigned>& running_;
};

// Sleeps through |slow|'s steps, counting each in |progress| if it tells.
void TakeSlowly(const FakeOs::SlowRequest& slow, Progress* progress) {
  for (int step = 0; step < slow.steps; ++step) {
    std::this_thread::sleep_for(slow.step);
    if (progress && slow.tells_progress) ++*progress;
  }
}

std::string AsFolder(const std::string& path) {
  return EndsInSeparator(path) ? path : path + kPathSeparator;
}

// The folder part, ending in a separator.
std::string ParentFolder(const std::string& path) {
  // The search starts at the second last character, to step over a trailing separator: both
  // "/Suite/en/" and "/Suite/a.dat" give "/Suite/".
  return path.substr(0, path.find_last_of(kPathSeparator, path.size() - 2) + 1);
}

std::pair<uint32_t, uint32_t> ParseVersion(const std::string& dotted) {
  unsigned part[4] = {};
  std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &part[0], &part[1], &part[2], &part[3]);
  return {part[0] << 16 | part[1], part[2] << 16 | part[3]};
}

}  // namespace

FakeOs::FakeOs() : executable_path(FakePath("Suite/Pyrel-Loader.exe")) {}

// A copy or listing held at its hang point counts as running too, so a test that hangs one must
// call Release before the fake goes away, or this loop does not end.
FakeOs::~FakeOs() {
  while (*slow_calls_running_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeOs::AddFolder(const std::string& path) {
  const std::string folder = AsFolder(path);
  // Adds the folder and those above it, so "/Suite/en" adds "/Suite/" and "/Suite/en/". Searching
  // from 1 passes over the leading separator of a POSIX path.
  for (size_t end = folder.find(kPathSeparator, 1); end != std::string::npos;
       end = folder.find(kPathSeparator, end + 1))
    folders.insert(folder.substr(0, end + 1));
}

FileFacts FakeOs::NewFacts() {
  FileFacts facts;
  facts.modified = now;
  facts.changed = now;
  facts.volume = 1;
  // Numbers only go up, so a file made again under an old name can be told from the one it
  // replaced.
  facts.file_id = next_file_id_++;
  return facts;
}

DirEntry FakeOs::EntryOf(const File& file) const {
  DirEntry entry;
  entry.size = file.content.size();
  entry.attributes = file.attributes;
  entry.facts = PrintOf(file.facts, now);
  return entry;
}

void FakeOs::AddFile(const std::string& path, const std::string& content, uint32_t attributes) {
  AddFolder(ParentFolder(path));
  // Replaces whatever was at the path as a whole: the new file has a new identity and no version,
  // and keeps none of the old attributes.
  files[path] = File{content, attributes, std::nullopt, NewFacts()};
}

void FakeOs::AddVersionedFile(const std::string& path, const std::string& version,
                              const std::string& content) {
  AddFile(path, content);
  files[path].version = ParseVersion(version);
}

void FakeOs::FailOn(const std::string& operation, const std::string& path) {
  failures.insert({operation, path});
}

void FakeOs::FailOnceOn(const std::string& operation, const std::string& path) {
  // This is a set, so asking twice before the call still gives one failure.
  failing_once.insert({operation, path});
}

void FakeOs::ThrowOn(const std::string& operation, const std::string& path) {
  throwing.insert({operation, path});
}

void FakeOs::HangOn(const std::string& operation, const std::string& path) {
  std::lock_guard lock(hangs_->mutex);
  hangs_->calls.insert({operation, path});
  hangs_->released = false;
}

void FakeOs::AnswerSlowlyOn(const std::string& operation, const std::string& path,
                            std::vector<std::chrono::milliseconds> answers) {
  std::lock_guard lock(hangs_->mutex);
  hangs_->slow[{operation, path}] = std::move(answers);
}

// Must not be called by a thread that holds the maps' lock, since the held calls need that lock to
// finish. Clearing the calls lets later ones pass without stopping.
void FakeOs::Release() {
  Hangs& hangs = *hangs_;
  std::unique_lock lock(hangs.mutex);
  hangs.released = true;
  hangs.calls.clear();
  hangs.changed.notify_all();
  // Waiting gives up the mutex, which the held calls need both to wake and to count themselves out
  // in their destructors.
  hangs.changed.wait(lock, [&] { return hangs.held == 0; });
}

unsigned FakeOs::HeldCalls() const {
  std::lock_guard lock(hangs_->mutex);
  return hangs_->held;
}

std::vector<std::string> FakeOs::OpenedNow() const {
  std::lock_guard lock(*mutex_);
  return opened;
}

FakeOs::HangPoint::HangPoint(FakeOs& os, const std::string& operation, const std::string& path)
    : os_(os) {
  Hangs& hangs = *os.hangs_;
  std::unique_lock lock(hangs.mutex);
  if (std::this_thread::get_id() != os.made_on_)
    os.asked_on_other_threads.push_back(operation + " " + path);
  if (hangs.calls.count({operation, path})) {
    held_ = true;
    ++hangs.held;
    hangs.changed.wait(lock, [&] { return hangs.released; });
  }
  const auto slow = hangs.slow.find({operation, path});
  if (slow == hangs.slow.end()) return;
  const std::vector<std::chrono::milliseconds> answers = slow->second;
  lock.unlock();
  // A caller that gave up on the call may be gone before it returns: the
  // fake waits for it as for a slow copy.
  slow_ = true;
  ++*os.slow_calls_running_;
  for (const std::chrono::milliseconds answer : answers) {
    std::this_thread::sleep_for(answer);
    CountAnswer();
  }
}

FakeOs::HangPoint::~HangPoint() {
  if (held_) {
    Hangs& hangs = *os_.hangs_;
    std::lock_guard lock(hangs.mutex);
    --hangs.held;
    hangs.changed.notify_all();
  }
  if (slow_) --*os_.slow_calls_running_;
}

// The caller holds the maps' lock. Throwing is checked first and uses up no one-time failure; nor
// does a lasting failure on the same path, because erase is then not reached. Only failures made
// here set the thread's last error: an operation refused for another reason, such as a missing
// file, leaves the earlier one.
bool FakeOs::Fails(const std::string& operation, const std::string& path) {
  if (throwing.count({operation, path})) throw std::bad_alloc();
  if (!failures.count({operation, path}) && !failing_once.erase({operation, path})) return false;
  last_errors_[std::this_thread::get_id()] = injected_error;
  return true;
}

std::string FakeOs::Content(const std::string& path) const {
  std::lock_guard lock(*mutex_);
  auto found = files.find(path);
  // The marker tells a file that does not exist from an empty one.
  return found == files.end() ? "<missing>" : found->second.content;
}

std::vector<std::string> FakeOs::FilePaths() const {
  std::lock_guard lock(*mutex_);
  std::vector<std::string> paths;
  for (const auto& [path, file] : files) paths.push_back(path);
  return paths;
}

void FakeOs::SetApplicationTitle(const std::string& new_title) {
  std::lock_guard lock(*mutex_);
  title = new_title;
}

std::string FakeOs::OwnExecutablePath() {
  std::lock_guard lock(*mutex_);
  // The answer is not used: a failure set here shows only in LastError, while ThrowOn does end the
  // call.
  Fails("OwnExecutablePath", "");
  return executable_path;
}

bool FakeOs::FileExists(const std::string& path) {
  std::lock_guard lock(*mutex_);
  looked_at.push_back(path);
  return !Fails("FileExists", path) && files.count(path) > 0;
}

bool FakeOs::DirectoryExists(const std::string& path) {
  HangPoint hang(*this, "DirectoryExists", path);
  std::lock_guard lock(*mutex_);
  return !Fails("DirectoryExists", path) && folders.count(AsFolder(path)) > 0;
}

uint32_t FakeOs::GetAttributes(const std::string& path) {
  std::lock_guard lock(*mutex_);
  looked_at.push_back(path);
  if (Fails("GetAttributes", path)) return kInvalidAttributes;
  if (folders.count(AsFolder(path))) return kAttrDirectory;
  auto found = files.find(path);
  return found == files.end() ? kInvalidAttributes : found->second.attributes;
}

bool FakeOs::SetAttributes(const std::string& path, uint32_t attributes) {
  std::lock_guard lock(*mutex_);
  auto found = files.find(path);
  if (Fails("SetAttributes", path) || found == files.end()) return false;
  changes.push_back("SetAttributes " + path);
  found->second.attributes = attributes;
  found->second.facts.changed = now;
  return true;
}

FolderEntries FakeOs::ListFolder(const std::string& folder, Progress* listed_so_far) {
  Running running(*slow_calls_running_);
  HangPoint hang(*this, "ListFolder", folder);
  TakeSlowly(slow_listing, listed_so_far);
  std::lock_guard lock(*mutex_);
  FolderEntries entries;
  listed.push_back(folder);
  if (Fails("ListFolder", folder) || !folders.count(folder)) return entries;
  for (const std::string& sub : folders) {
    if (sub.size() > folder.size() && sub.starts_with(folder) && ParentFolder(sub) == folder)
      entries.Add(sub.substr(folder.size(), sub.size() - folder.size() - 1), 0, kAttrDirectory);
  }
  for (const auto& [path, file] : files) {
    if (ParentFolder(path) != folder) continue;
    const DirEntry entry = EntryOf(file);
    entries.Add(path.substr(folder.size()), entry.size, entry.attributes, entry.facts);
  }
  return entries;
}

bool FakeOs::DescribeFile(const std::string& path, DirEntry* entry) {
  HangPoint hang(*this, "DescribeFile", path);
  std::lock_guard lock(*mutex_);
  looked_at.push_back(path);
  if (Fails("DescribeFile", path)) return false;
  if (folders.count(AsFolder(path))) {
    *entry = {};
    entry->attributes = kAttrDirectory;
    return true;
  }
  auto found = files.find(path);
  if (found == files.end()) return false;
  *entry = EntryOf(found->second);
  return true;
}

uint64_t FakeOs::UsedSpace() const {
  uint64_t used = 0;
  for (const auto& [path, file] : files) used += file.content.size();
  return used;
}

// Hangs by the source but fails by the target. Content, attributes and version must all agree;
// times and identity are not compared, since a copy has its own identity.
bool FakeOs::IsCopyOf(const std::string& from, const std::string& to) {
  HangPoint hang(*this, "IsCopyOf", from);
  std::lock_guard lock(*mutex_);
  opened.insert(opened.end(), {from, to});
  auto source = files.find(from);
  auto target = files.find(to);
  return !Fails("IsCopyOf", to) && source != files.end() && target != files.end() &&
         source->second.content == target->second.content &&
         source->second.attributes == target->second.attributes &&
         source->second.version == target->second.version;
}

bool FakeOs::IsWholeFile(const std::string& path) {
  HangPoint hang(*this, "IsWholeFile", path);
  std::lock_guard lock(*mutex_);
  opened.push_back(path);
  return !Fails("IsWholeFile", path) && !being_written.count(path);
}

bool FakeOs::CopyToNewFile(const std::string& from, const std::string& to, Progress* copied,
                           uint64_t* digest) {
  Running running(*slow_calls_running_);
  HangPoint hang(*this, "CopyToNewFile", from);
  TakeSlowly(slow_copy, copied);
  std::lock_guard lock(*mutex_);
  auto source = files.find(from);
  if (Fails("CopyToNewFile", from) || Fails("CopyToNewFile", to) || source == files.end() ||
      files.count(to) || !folders.count(ParentFolder(to)) ||
      UsedSpace() + source->second.content.size() > capacity)
    return false;
  changes.push_back("CopyToNewFile " + from + " " + to);
  File copy = source->second;
  copy.facts = NewFacts();
  copy.facts.modified = source->second.facts.modified;
  files[to] = copy;
  if (digest) *digest = DigestOf(copy.content);
  return true;
}

// Does the renaming for the three public moves, which hold the lock and have already checked
// whether the target may be taken. The file keeps its identity and modification time; only its
// change time moves.
bool FakeOs::Move(const std::string& operation, const std::string& from, const std::string& to) {
  auto source = files.find(from);
  if (source == files.end()) return false;
  changes.push_back(operation + " " + from + " " + to);
  File moved = std::move(source->second);
  moved.facts.changed = now;
  // Erased before the target is written, so that a move onto the same name keeps the file.
  files.erase(source);
  files[to] = std::move(moved);
  if (running.erase(from)) running.insert(to);
  return true;
}

bool FakeOs::MoveReplacing(const std::string& from, const std::string& to) {
  std::lock_guard lock(*mutex_);
  // Only a running target blocks the move; a running source may be moved, and its mark goes with
  // it.
  return !Fails("MoveReplacing", to) && !running.count(to) && Move("MoveReplacing", from, to);
}

bool FakeOs::MoveReplacingRunning(const std::string& from, const std::string& to) {
  std::lock_guard lock(*mutex_);
  return !Fails("MoveReplacingRunning", to) &&
         (replaces_running_in_one_step || !running.count(to)) &&
         Move("MoveReplacingRunning", from, to);
}

bool FakeOs::MoveToFreeName(const std::string& from, const std::string& to) {
  std::lock_guard lock(*mutex_);
  // Free means that neither a file nor a folder has the name.
  return !Fails("MoveToFreeName", from) && !Fails("MoveToFreeName", to) && !files.count(to) &&
         !folders.count(AsFolder(to)) && Move("MoveToFreeName", from, to);
}

bool FakeOs::IsInUse(const std::string& path) {
  std::lock_guard lock(*mutex_);
  return running.count(path) > 0 || held_open.count(path) > 0;
}

bool FakeOs::FlushNewFiles(const std::string& folder) {
  std::lock_guard lock(*mutex_);
  if (Fails("FlushNewFiles", folder)) return false;
  // Recorded among the changes so that a test can check that the flush came before the moves.
  changes.push_back("FlushNewFiles " + folder);
  return true;
}

uint64_t FakeOs::FreeBytes(const std::string&) {
  // Separate from capacity: this is only what the system reports, while capacity is what makes
  // writes fail.
  return free_bytes;
}

bool FakeOs::IsOnLocalDisk(const std::string& folder) {
  HangPoint hang(*this, "IsOnLocalDisk", folder);
  std::lock_guard lock(*mutex_);
  return local_disk_folders.count(folder) > 0;
}

void FakeOs::SyncFolder(const std::string& folder) {
  std::lock_guard lock(*mutex_);
  changes.push_back("SyncFolder " + folder);
}

bool FakeOs::RemoveFile(const std::string& path) {
  std::lock_guard lock(*mutex_);
  // The erase is itself the removal and stands last, so a file that is running or set to fail
  // stays.
  if (Fails("RemoveFile", path) || running.count(path) || !files.erase(path)) return false;
  changes.push_back("RemoveFile " + path);
  return true;
}

bool FakeOs::RemoveUnclaimedFile(const std::string& path) {
  std::lock_guard lock(*mutex_);
  if (Fails("RemoveUnclaimedFile", path) || claimed_elsewhere.count(path)) return false;
  // Locks again on the same thread, which the recursive mutex allows. The change is recorded as
  // RemoveFile, and a failure set for RemoveFile applies here too.
  return RemoveFile(path);
}

std::string FakeOs::ReadIniString(const std::string& path, const std::string& section,
                                  const std::string& key, const std::string& default_value) {
  HangPoint hang(*this, "ReadIniString", path);
  std::lock_guard lock(*mutex_);
  auto found = files.find(path);
  std::string value;
  if (Fails("ReadIniString", path) || found == files.end() ||
      !FindProfileValue(found->second.content, section, key, &value))
    return default_value;
  return value;
}

bool FakeOs::ReadFixedFileVersion(const std::string& path, uint32_t* version_ms,
                                  uint32_t* version_ls) {
  HangPoint hang(*this, "ReadFixedFileVersion", path);
  std::lock_guard lock(*mutex_);
  opened.push_back(path);
  auto found = files.find(path);
  // A file without a version fails like a missing one, and the outputs are left as they were.
  if (Fails("ReadFixedFileVersion", path) || found == files.end() || !found->second.version)
    return false;
  *version_ms = found->second.version->first;
  *version_ls = found->second.version->second;
  return true;
}

void FakeOs::ShellStart(const std::string& verb, const std::string& file, const char* parameters,
                        const std::string& directory, int show_command) {
  std::lock_guard lock(*mutex_);
  if (Fails("ShellStart", file)) return;
  // The parameters are kept as a pointer, so their text must outlive the record.
  started.push_back({verb, file, parameters, directory, show_command});
}

void FakeOs::ShowError(const std::string& text) {
  std::lock_guard lock(*mutex_);
  if (Fails("ShowError", "")) return;
  shown.push_back(text);
}

std::string FakeOs::UpperCase(const std::string& text) {
  return AsciiUpperCase(text);
}

unsigned FakeOs::ProcessId() {
  return process_id;
}

LaunchContext VestinelContext(FakeOs& os) {
  LaunchContext context;
  context.os = os.AsSystem();
  context.ProgramFolder = FakePath("Suite/");
  context.TargetName = "Vestinel.exe";
  context.ConfigName = "Vestinel.ini";
  os.AddFolder(context.ProgramFolder);
  return context;
}

std::string FakeOs::CacheFolder() {
  std::lock_guard lock(*mutex_);
  return cache_folder;
}

bool FakeOs::ReadSmallFile(const std::string& path, size_t limit, std::string* content) {
  std::lock_guard lock(*mutex_);
  auto found = files.find(path);
  if (cache_folder.empty() || !path.starts_with(cache_folder)) opened.push_back(path);
  if (Fails("ReadSmallFile", path) || found == files.end() || found->second.content.size() > limit)
    return false;
  *content = found->second.content;
  return true;
}

bool FakeOs::WriteFileAtomically(const std::string& path, const std::string& content) {
  std::lock_guard lock(*mutex_);
  auto found = files.find(path);
  const uint64_t replaced = found == files.end() ? 0 : found->second.content.size();
  // The old content makes room for the new: with a capacity of 100, 90 used and 40 replaced, 50
  // new bytes just fit (90 - 40 + 50 = 100).
  if (Fails("WriteFileAtomically", path) || UsedSpace() - replaced + content.size() > capacity)
    return false;
  changes.push_back("WriteFileAtomically " + path);
  AddFile(path, content);
  return true;
}

int64_t FakeOs::CurrentFileTime() {
  return now;
}

bool FakeOs::AppendToFile(const std::string& path, const std::string& content) {
  std::lock_guard lock(*mutex_);
  if (Fails("AppendToFile", path) || UsedSpace() + content.size() > capacity ||
      folders.count(AsFolder(path)))
    return false;
  changes.push_back("AppendToFile " + path);
  auto found = files.find(path);
  if (found == files.end()) {
    // A missing file is made, with its folders; an existing one keeps its identity, and only its
    // times move.
    AddFile(path, content);
    return true;
  }
  found->second.content += content;
  found->second.facts.modified = found->second.facts.changed = now;
  return true;
}

bool FakeOs::ReplaceSharedFile(const std::string& path, const std::string& content) {
  std::lock_guard lock(*mutex_);
  auto found = files.find(path);
  const uint64_t replaced = found == files.end() ? 0 : found->second.content.size();
  // Unlike WriteFileAtomically, this needs the folder to exist already.
  if (Fails("ReplaceSharedFile", path) || !folders.count(ParentFolder(path)) ||
      UsedSpace() - replaced + content.size() > capacity)
    return false;
  changes.push_back("ReplaceSharedFile " + path);
  AddFile(path, content);
  return true;
}

std::string FakeOs::MachineName() {
  return machine_name;
}

std::string FakeOs::UserName() {
  return user_name;
}

LocalTime FakeOs::CurrentLocalTime() {
  return local_time;
}

int64_t FakeOs::SteadyMicroseconds() {
  // Moves on before answering, so the first reading is one step, 100 by default, and not 0.
  steady_clock += steady_step;
  return steady_clock;
}

SystemError FakeOs::LastError() {
  std::lock_guard lock(*mutex_);
  // A success does not clear the error, and a thread that has had no failure gets a default one.
  return last_errors_[std::this_thread::get_id()];
}
