// Copies into the program folder, made one at a time or several at once.
#ifndef PYREL_UPDATER_COPY_REQUESTS_H_
#define PYREL_UPDATER_COPY_REQUESTS_H_

#include <memory>
#include <string>

#include "os/os.h"

// A copy asked for, perhaps still being made.
class StartedCopy {
 public:
  virtual ~StartedCopy() = default;
  // Waits for the copy to end: true when it made its file; otherwise
  // |error| tells why, and is empty when the share fell silent first. Asked
  // again, answers the same at once; a copy the share still holds stays
  // unanswered.
  virtual bool Await(SystemError* error) = 0;
};

// Starts copies as OsInterface::CopyToNewFile makes them.
class CopyRequests {
 public:
  virtual ~CopyRequests() = default;
  // How many copies may be in flight at once: each holds its file open.
  virtual unsigned MostAtOnce() const = 0;
  virtual std::unique_ptr<StartedCopy> StartCopy(const std::string& from,
                                                 const std::string& to) = 0;
};

// A copy already made, with the answer the system gave.
std::unique_ptr<StartedCopy> MadeCopy(bool made, const SystemError& error);

// Each copy made on the caller's thread, when it is started.
class CopiesInTurn : public CopyRequests {
 public:
  explicit CopiesInTurn(OsInterface& os) : os_(os) {}

  unsigned MostAtOnce() const override { return 1; }
  std::unique_ptr<StartedCopy> StartCopy(const std::string& from, const std::string& to) override;

 private:
  OsInterface& os_;
};

#endif  // PYREL_UPDATER_COPY_REQUESTS_H_
