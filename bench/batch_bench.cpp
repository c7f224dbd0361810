// The varnok command: calls per second through one `varnok --batch` process, beside one process
// a call (a shell loop's way), for the same number of calls an iteration. Both call Base64.EncodeBase64String on a short text; the batch
// process reads its calls from a file and writes its results to /dev/null, so what is timed is
// the command, not the pipes of this program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs the command with `args`, standard input from `input` (or /dev/null), output to /dev/null;
// false when it could not be started or did not exit with 0.
bool runCommand(const std::vector<std::string>& args, const std::string& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv{const_cast<char*>(VARNOK_HOST_PATH)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, VARNOK_HOST_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_BatchCalls(benchmark::State& state) {
  const auto calls = state.range(0);
  const std::string input = (std::filesystem::temp_directory_path() / "varnok-bench-batch.jsonl").string() +
                            std::to_string(::getpid());
  {
    std::ofstream out(input, std::ios::binary);
    for (std::int64_t i = 0; i < calls; ++i) {
      out << R"({"class": "Base64", "member": "EncodeBase64String", "args": ["Hello, world )" << i << "\"]}\n";
    }
  }
  for (auto _ : state) {
    if (!runCommand({"--batch"}, input)) state.SkipWithError("varnok --batch failed");
  }
  std::filesystem::remove(input);
  state.SetItemsProcessed(state.iterations() * calls);
}

void BM_ProcessPerCall(benchmark::State& state) {
  const auto calls = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < calls; ++i) {
      if (!runCommand({"Base64", "EncodeBase64String", "Hello, world " + std::to_string(i)}, {})) {
        state.SkipWithError("varnok failed");
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * calls);
}

// Rows named for bench/compare: items per second are calls per second, in wall-clock time (the
// work is in the child process, whose processor time this program does not see).
const bool registered = [] {
  for (std::int64_t calls : {1, 100, 10000}) {
    benchmark::RegisterBenchmark("varnok.batch/ours", BM_BatchCalls)->ArgName("calls")->Arg(calls)->UseRealTime();
    // 10,000 processes would take a minute an iteration: that row has no peer.
    if (calls <= 100) {
      benchmark::RegisterBenchmark("varnok.batch/peer", BM_ProcessPerCall)->ArgName("calls")->Arg(calls)->UseRealTime();
    }
  }
  return true;
}();

}  // namespace
