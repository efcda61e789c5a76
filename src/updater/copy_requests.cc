#include "updater/copy_requests.h"

namespace {

// A copy already made, with the answer the system gave.
class Made : public StartedCopy {
 public:
  Made(bool made, const SystemError& error) : made_(made), error_(error) {}

  bool Await(SystemError* error) override {
    *error = error_;
    return made_;
  }

 private:
  const bool made_;
  const SystemError error_;
};

}  // namespace

std::unique_ptr<StartedCopy> CopiesInTurn::StartCopy(const std::string& from,
                                                     const std::string& to) {
  // Why it failed is asked at once, before any other call replaces it.
  const bool made = os_.CopyToNewFile(from, to);
  return std::make_unique<Made>(made, made ? SystemError{} : os_.LastError());
}
