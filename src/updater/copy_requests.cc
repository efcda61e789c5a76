#include "updater/copy_requests.h"

std::unique_ptr<StartedCopy> CopiesInTurn::StartCopy(const std::string& from,
                                                     const std::string& to) {
  // Why it failed is asked at once, before any other call replaces it.
  CopyAnswer answer;
  const bool made = os_.CopyToNewFile(from, to, nullptr, &answer.digest);
  if (!made) answer.error = os_.LastError();
  return std::make_unique<Answered<CopyAnswer>>(made, answer);
}
