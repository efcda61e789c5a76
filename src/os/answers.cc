#include "os/answers.h"

namespace {

thread_local Progress* counted = nullptr;

}  // namespace

CountedAnswers::CountedAnswers(Progress* answers) : outer_(counted) {
  counted = answers;
}

CountedAnswers::~CountedAnswers() {
  counted = outer_;
}

void CountAnswer() {
  if (counted) ++*counted;
}
