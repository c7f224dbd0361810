// Forks children of a (possibly threaded) test process and collects how each one ended, with a
// time limit, so that a child that hangs fails the test instead of hanging it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace varnok::test {

struct ForkOutcome {
  int succeeded = 0;  // exited with status 0
  int failed = 0;     // exited otherwise, or died of a signal of its own
  int hung = 0;       // still running at the time limit, then killed
};

// Forks `count` children one after another, `gap` apart; each runs `child` and exits with its
// result through _exit (no exit handlers of the parent's run in the child). Waits for all of
// them until `limit` has passed after the last fork, then kills those still running.
inline ForkOutcome forkChildren(int count, const std::function<int()>& child,
                                std::chrono::milliseconds gap, std::chrono::milliseconds limit) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) _exit(child());
    if (pid > 0) pids.push_back(pid);
    std::this_thread::sleep_for(gap);
  }
  ForkOutcome outcome;
  outcome.failed = count - static_cast<int>(pids.size());  // forks that did not happen
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<bool> done(pids.size(), false);
  for (std::size_t left = pids.size(); left > 0 && std::chrono::steady_clock::now() < deadline;) {
    for (std::size_t i = 0; i < pids.size(); ++i) {
      int status = 0;
      if (done[i] || waitpid(pids[i], &status, WNOHANG) != pids[i]) continue;
      done[i] = true;
      --left;
      ++(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? outcome.succeeded : outcome.failed);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (done[i]) continue;
    kill(pids[i], SIGKILL);
    waitpid(pids[i], nullptr, 0);
    ++outcome.hung;
  }
  return outcome;
}

}  // namespace varnok::test
