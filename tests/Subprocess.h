// Runs a program as a real child process with given standard input and environment additions,
// and collects its exit status, standard output and standard error.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace varnok::test {

// Forks and runs a program with pipes as its three standard streams, then hands back its exit
// status and what it wrote. One poll loop in the parent feeds the input and drains both outputs
// together, since serving them one after another could leave parent and child each blocked on a
// full pipe. The child is reaped once that loop ends.
struct ProcessResult {
  int exitStatus = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

inline ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::string& input = {},
                                const std::vector<std::pair<std::string, std::string>>& env = {}) {
  signal(SIGPIPE, SIG_IGN);  // a child that stops reading its input must not end the test
  int toChild[2], fromOut[2], fromErr[2];
  if (pipe(toChild) != 0 || pipe(fromOut) != 0 || pipe(fromErr) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromOut[1], STDOUT_FILENO);
    dup2(fromErr[1], STDERR_FILENO);
    // The child's copy of toChild[1] matters here: while it stayed open, the program's standard
    // input would never reach end of file.
    for (int fd : {toChild[0], toChild[1], fromOut[0], fromOut[1], fromErr[0], fromErr[1]}) close(fd);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails, which the caller then sees as status 127. _exit skips the
    // exit handlers and unflushed stdio buffers inherited from the test.
    _exit(127);
  }
  close(toChild[0]);
  // With a write end still open in the parent, reading the outputs would never reach end of file.
  close(fromOut[1]);
  close(fromErr[1]);

  ProcessResult result;
  std::size_t written = 0;
  int inputFd = toChild[1];
  if (input.empty()) {
    close(inputFd);
    inputFd = -1;
  } else {
    // A blocking write of more than the pipe holds would stop the loop from draining the outputs.
    fcntl(inputFd, F_SETFL, O_NONBLOCK);
  }
  pollfd fds[3] = {{fromOut[0], POLLIN, 0}, {fromErr[0], POLLIN, 0}, {inputFd, POLLOUT, 0}};
  int open = 2;
  while (open > 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        // poll passes over an entry whose descriptor is negative.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace varnok::test
