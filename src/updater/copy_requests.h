// Copies into the program folder, made one at a time or several at once.
#ifndef PYREL_UPDATER_COPY_REQUESTS_H_
#define PYREL_UPDATER_COPY_REQUESTS_H_

#include <memory>
#include <string>

#include "os/file_system.h"
#include "updater/started_request.h"

// What a copy tells once it ended: the digest of the file it made, or why
// it failed.
struct CopyAnswer {
  SystemError error;
  uint64_t digest = 0;
};
// A copy asked for: true once it made its file.
using StartedCopy = Started<CopyAnswer>;

// Starts copies as FileSystem::CopyToNewFile makes them.
class CopyRequests {
 public:
  virtual ~CopyRequests() = default;
  // How many copies may be in flight at once: each holds its file open.
  virtual unsigned MostAtOnce() const = 0;
  virtual std::unique_ptr<StartedCopy> StartCopy(const std::string& from,
                                                 const std::string& to) = 0;
};

// Each copy made on the caller's thread, when it is started.
class CopiesInTurn : public CopyRequests {
 public:
  explicit CopiesInTurn(FileSystem& os) : os_(os) {}

  unsigned MostAtOnce() const override { return 1; }
  std::unique_ptr<StartedCopy> StartCopy(const std::string& from, const std::string& to) override;

 private:
  FileSystem& os_;
};

#endif  // PYREL_UPDATER_COPY_REQUESTS_H_
