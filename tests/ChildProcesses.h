// Work run in forked child processes, for tests of what several processes do at once.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "tests/ForkChildren.h"

namespace varnok::test {

// Runs `work(i)` for i = 0 .. count - 1, each in a child process of its own, all at once, and
// waits for them; true when every child returned from `work`.
inline bool runInProcesses(int count, const std::function<void(int)>& work) {
  std::vector<pid_t> children;
  bool forked = true;
  for (int i = 0; i < count; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      work(i);
      ::_exit(0);
    }
    if (child < 0) {
      forked = false;
      break;
    }
    children.push_back(child);
  }
  bool endedWell = forked;
  for (pid_t child : children) {
    int status = 0;
    endedWell = ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                WEXITSTATUS(status) == 0 && endedWell;
  }
  return endedWell;
}

// How a child process that ran some work ended.
enum class Outcome { Succeeded, Failed, Hung };

inline const char* describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::Succeeded: return "succeeded";
    case Outcome::Failed: return "failed";
    case Outcome::Hung: return "hung (killed after the time limit)";
  }
  return "?";
}

// Runs `work` in a child process; it succeeds when `work` returns true within `limit`. A child
// still running then is killed, so a call that blocks fails the test instead of hanging it.
inline Outcome runInChild(const std::function<bool()>& work,
                          std::chrono::seconds limit = std::chrono::seconds(20)) {
  const ForkOutcome outcome = forkChildren(
      1, [&work] { return work() ? 0 : 1; }, std::chrono::milliseconds(0), limit);
  if (outcome.hung > 0) return Outcome::Hung;
  return outcome.succeeded > 0 ? Outcome::Succeeded : Outcome::Failed;
}

}  // namespace varnok::test
