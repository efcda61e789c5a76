// The share's file versions a walk will compare, read several at once ahead
// of it.
#ifndef PYREL_UPDATER_VERSION_READS_H_
#define PYREL_UPDATER_VERSION_READS_H_

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/os.h"

// A version read asked for, perhaps still being made.
class StartedRead {
 public:
  virtual ~StartedRead() = default;
  // Waits for the read to end: true with the version as
  // GetFileVersionString gives it, false when the share fell silent first.
  virtual bool Await(std::string* version) = 0;
};

// Starts version reads without waiting for them.
class ReadRequests {
 public:
  virtual ~ReadRequests() = default;
  // How many reads may be in flight at once.
  virtual unsigned MostAtOnce() const = 0;
  virtual std::unique_ptr<StartedRead> StartRead(const std::string& path) = 0;
};

// Each request waits for the server, and the server answers several at a
// time: the reads of the files a walk will need go out before the walk gets
// to them, in listing order, with no more in flight than the requests allow,
// so that what they hold stays bounded whatever the folder's size. The walk
// takes each answer in turn.
class VersionReads {
 public:
  // Reads the versions of the files of |listing| in |folder| that |needed|
  // picks. |listing| stays as it is for as long as Take is called. |needed|
  // is asked of each entry once, in order, before the walk reaches it.
  VersionReads(ReadRequests& requests, const std::string& folder,
               const std::vector<DirEntry>& listing, std::function<bool(const DirEntry&)> needed);

  // The version of |name| from the read made ahead for it: empty when the
  // file has none or the share fell silent first. Nothing when the next read
  // made ahead is not of |name|: the caller reads it.
  std::optional<std::string> Take(const std::string& name);

 private:
  struct Ahead {
    std::string name;
    std::unique_ptr<StartedRead> read;
  };

  void StartMore();

  ReadRequests& requests_;
  const std::string folder_;
  const std::vector<DirEntry>& listing_;
  const std::function<bool(const DirEntry&)> needed_;
  size_t next_ = 0;              // the first entry of the listing not yet looked at
  std::deque<Ahead> in_flight_;  // oldest first
};

#endif  // PYREL_UPDATER_VERSION_READS_H_
