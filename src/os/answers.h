// The answers the system gives a request, counted as they come.
//
// A request to a share is several calls, each a round trip to the server:
// an open, a status call, reads, a close. A watcher that waits for the whole
// request sees a slow server as a silent one; one that counts each call
// answered sees it answer. The system layer tells each call it made, on
// every path; it counts only on a thread that makes requests for a watcher,
// and only into that watcher's counter.
#ifndef PYREL_OS_ANSWERS_H_
#define PYREL_OS_ANSWERS_H_

#include "os/file_system.h"

// While one lives, the calls this thread makes count into |answers|. Scopes
// nest: the outer one counts again once the inner one ends.
class CountedAnswers {
 public:
  explicit CountedAnswers(Progress* answers);
  ~CountedAnswers();
  CountedAnswers(const CountedAnswers&) = delete;
  CountedAnswers& operator=(const CountedAnswers&) = delete;

 private:
  Progress* outer_;
};

// One more call of this thread answered.
void CountAnswer();

#endif  // PYREL_OS_ANSWERS_H_
