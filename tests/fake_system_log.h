// The system's log in memory: the events a test's starts wrote.
#ifndef PYREL_TESTS_FAKE_SYSTEM_LOG_H_
#define PYREL_TESTS_FAKE_SYSTEM_LOG_H_

#include <string>
#include <vector>

#include "os/system_log.h"

struct FakeSystemLog : SystemLog {
  struct Event {
    EventSeverity severity;
    uint32_t id;
    std::vector<std::string> strings;
  };

  void Write(EventSeverity severity, uint32_t id,
             const std::vector<std::string>& strings) override {
    events.push_back({severity, id, strings});
  }

  std::vector<Event> events;
};

#endif  // PYREL_TESTS_FAKE_SYSTEM_LOG_H_
