// Work run in forked child processes, for tests of what several processes do at once.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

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
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  if (pid < 0) return Outcome::Failed;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return Outcome::Hung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::Succeeded : Outcome::Failed;
}

}  // namespace varnok::test
