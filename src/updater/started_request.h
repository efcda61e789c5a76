// A request made without waiting for it: copies and looks at the share's
// files, several in flight at once.
#ifndef PYREL_UPDATER_STARTED_REQUEST_H_
#define PYREL_UPDATER_STARTED_REQUEST_H_

#include <utility>

// A request asked for, perhaps still being answered.
template <typename Answer>
class Started {
 public:
  virtual ~Started() = default;
  // Waits for the request to end: true when it did what it was asked, with
  // its answer; false when it failed, with what its answer tells of why, or
  // with an empty answer when the share fell silent first. Asked again,
  // answers the same at once; a request the share still holds stays
  // unanswered.
  virtual bool Await(Answer* answer) = 0;
};

// A request answered as it was made, on the caller's thread.
template <typename Answer>
class Answered : public Started<Answer> {
 public:
  Answered(bool done, Answer answer) : done_(done), answer_(std::move(answer)) {}

  bool Await(Answer* answer) override {
    *answer = answer_;
    return done_;
  }

 private:
  const bool done_;
  const Answer answer_;
};

#endif  // PYREL_UPDATER_STARTED_REQUEST_H_
