#include "updater/copy_requests.h"

std::unique_ptr<StartedCopy> CopiesInTurn::StartCopy(const std::string& from,
                                                     const std::string& to) {
  // Why it failed is asked at once, before any other call replaces it.
  const bool made = os_.CopyToNewFile(from, to);
  return std::make_unique<Answered<SystemError>>(made, made ? SystemError{} : os_.LastError());
}
