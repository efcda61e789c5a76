// A request made without waiting for it: copies and looks at the share's
// files, several in flight at once.
#ifndef PYREL_UPDATER_STARTED_REQUEST_H_
#define PYREL_UPDATER_STARTED_REQUEST_H_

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

#endif  // PYREL_UPDATER_STARTED_REQUEST_H_
