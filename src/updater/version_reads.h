// What a walk will ask of the share's files, its versions and whether a file
// to copy is whole, asked several at once ahead of it.
#ifndef PYREL_UPDATER_VERSION_READS_H_
#define PYREL_UPDATER_VERSION_READS_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/file_system.h"
#include "updater/started_request.h"

// What the walk asks of one file of the share: its version (as
// GetFileVersionString gives it), or whether it is whole (IsWholeFile).
enum class ShareLook : uint8_t { kNone, kVersion, kWhole };

// What a look found.
struct LookAnswer {
  std::string version;  // kVersion: empty when the file has none
  bool whole = false;   // kWhole
};

// A look asked for: it fails only when the share fell silent first.
using StartedRead = Started<LookAnswer>;

// Starts looks at files without waiting for them.
class ReadRequests {
 public:
  virtual ~ReadRequests() = default;
  // How many looks may be in flight at once.
  virtual unsigned MostAtOnce() const = 0;
  virtual std::unique_ptr<StartedRead> StartRead(const std::string& path, ShareLook look) = 0;
};

// Each request waits for the server, and the server answers several at a
// time: the looks a walk will need go out before the walk gets to them, in
// listing order, with no more in flight than the requests allow, so that
// what they hold stays bounded whatever the folder's size. The walk takes
// each answer in turn.
class VersionReads {
 public:
  // Looks at the files of |listing| in |folder| as |looks| says, one for
  // each entry, in its order: decided by the walk before it begins. |listing|
  // stays as it is for as long as the walk goes on.
  VersionReads(ReadRequests& requests, const std::string& folder, const FolderEntries& listing,
               std::vector<ShareLook> looks);

  // The walk is at |index| of the listing: looks at entries before it that
  // it did not take are of no use any more.
  void Reach(size_t index);

  // The answer of the look of kind |look| made ahead at |name|: the version
  // (empty when the file has none or the share fell silent first), or
  // whether the file is whole (false when the share fell silent first).
  // Nothing when no such look was made ahead: the caller asks itself.
  std::optional<std::string> TakeVersion(const std::string& name);
  std::optional<bool> TakeWhole(const std::string& name);

 private:
  struct Ahead {
    size_t index;
    std::string name;
    ShareLook look;
    std::unique_ptr<StartedRead> read;
  };

  std::optional<LookAnswer> Take(const std::string& name, ShareLook look);
  void StartMore();

  ReadRequests& requests_;
  const std::string folder_;
  const FolderEntries& listing_;
  const std::vector<ShareLook> looks_;
  size_t next_ = 0;              // the first entry of the listing not yet looked at
  std::deque<Ahead> in_flight_;  // oldest first
};

#endif  // PYREL_UPDATER_VERSION_READS_H_
