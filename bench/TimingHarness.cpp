// The runner of TimingHarness.h: the registry of benchmarks and the program's main().
#include "bench/TimingHarness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <numeric>
#include <regex>
#include <string_view>
#include <thread>

namespace benchmark {
namespace {

// Times the registered benchmarks and prints the aggregates of their repetitions.
// RegisterBenchmark fills this registry, which the benchmark files do from static initializers;
// main then filters by run name and hands each match to runBenchmark. That settles on one
// iteration count, repeats the run with it and passes the aggregates to the Reporter. The registry
// is a static inside a function, so it exists at the first registration, whichever file's
// initializers run first. It holds pointers so that a Benchmark keeps its address while the vector
// grows.
std::vector<std::unique_ptr<internal::Benchmark>>& registry() {
  static std::vector<std::unique_ptr<internal::Benchmark>> benchmarks;
  return benchmarks;
}

struct Options {
  std::string filter = ".";
  int repetitions = 1;
  double minTime = 0.5;
  bool json = false;
};

// "--name=value" gives value when the argument is that flag.
bool flagValue(std::string_view argument, std::string_view name, std::string& value) {
  const std::string prefix = "--" + std::string(name) + "=";
  if (argument.substr(0, prefix.size()) != prefix) return false;
  value = std::string(argument.substr(prefix.size()));
  return true;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (flagValue(argv[i], "benchmark_filter", value)) {
      options.filter = value;
    } else if (flagValue(argv[i], "benchmark_repetitions", value)) {
      // atoi gives 0 for text that is no number; at least one repetition must remain, since
      // aggregates() divides by the number of times.
      options.repetitions = std::max(1, std::atoi(value.c_str()));
    } else if (flagValue(argv[i], "benchmark_min_time", value)) {
      options.minTime = std::atof(value.c_str());  // a trailing "s" is allowed and ignored
    } else if (flagValue(argv[i], "benchmark_format", value)) {
      // Any value but "json" selects the console table.
      options.json = value == "json";
    } else if (!flagValue(argv[i], "benchmark_report_aggregates_only", value)) {
      // The last test above accepts the aggregates-only flag and drops its value, so only an
      // argument that no test matched gets here.
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      std::exit(2);
    }
  }
  return options;
}

// A row "x/ours" with the argument 1024 becomes "x/ours/1024". The filter and the reports both use
// this form.
std::string runName(const internal::Benchmark& benchmark, const std::vector<std::int64_t>& arguments) {
  std::string name = benchmark.name();
  for (const std::int64_t argument : arguments) name += "/" + std::to_string(argument);
  return name;
}

// One run of `iterations` iterations.
State runOnce(const internal::Benchmark& benchmark, const std::vector<std::int64_t>& arguments,
              std::int64_t iterations) {
  // Each run needs a fresh State: its clock stops only once, so a second loop over the same State
  // would keep the first loop's time.
  State state(iterations, arguments);
  benchmark.body()(state);
  return state;
}

// The iteration count whose run takes at least the minimum time, grown as the library grows it:
// toward 1.4 times the count the last run predicts, at most ten times the last count.
std::int64_t findIterations(const internal::Benchmark& benchmark,
                            const std::vector<std::int64_t>& arguments, double minTime) {
  std::int64_t iterations = 1;
  for (;;) {
    const double elapsed = runOnce(benchmark, arguments, iterations).elapsed();
    // The second test ends the search for a body too short to fill the minimum time.
    if (elapsed >= minTime || iterations >= 1'000'000'000) return iterations;
    // With a minimum of 0.5 s and a body of 1 ms, the prediction is 700 each time: the cap allows
    // 10, then 100, then the full 700, which takes 0.7 s and is accepted. A run too short for the
    // clock to see predicts nothing, so it just grows tenfold.
    const double predicted = elapsed > 0 ? 1.4 * minTime / elapsed * static_cast<double>(iterations)
                                         : 10.0 * static_cast<double>(iterations);
    const auto next = static_cast<std::int64_t>(
        std::min(predicted, 10.0 * static_cast<double>(iterations)));
    // Truncation can give back the same count (1.5 becomes 1), so a step of at least one keeps the
    // search moving.
    iterations = std::max(iterations + 1, next);
  }
}

struct Aggregate {
  // Points at a string literal from aggregates(), so it needs no owner.
  const char* name;
  double nanoseconds;
};

// Takes its own copy, because the median needs the times sorted. The list must not be empty. Times
// of 1, 2, 3 and 4 give a mean and a median of 2.5 and a deviation of about 1.29.
std::vector<Aggregate> aggregates(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  const double mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(n);
  const double median = n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  double squares = 0;
  for (const double time : times) squares += (time - mean) * (time - mean);
  // The sample deviation divides by n - 1, which would be zero for a single run.
  const double deviation = n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : 0.0;
  return {{"mean", mean}, {"median", median}, {"stddev", deviation}};
}

std::string jsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Expects start(), then the reports, then finish(): in JSON these open the array, fill it and
// close it.
class Reporter {
 public:
  explicit Reporter(const Options& options) : options_(options) {}

  void start() {
    if (!options_.json) return;
    const std::time_t now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", std::gmtime(&now));
    std::printf("{\n  \"context\": {\n    \"date\": %s,\n    \"num_cpus\": %u,\n"
                "    \"library\": \"varnok timing harness\"\n  },\n  \"benchmarks\": [",
                jsonString(date).c_str(), std::thread::hardware_concurrency());
  }

  void report(const std::string& name, std::int64_t iterations, const Aggregate& aggregate,
              double bytesPerSecond, double itemsPerSecond,
              const std::map<std::string, double>& counters) {
    if (!options_.json) {
      std::printf("%-70s %-6s %14.1f ns %12lld\n", name.c_str(), aggregate.name,
                  aggregate.nanoseconds, static_cast<long long>(iterations));
      return;
    }
    // The comma goes before every entry but the first, as JSON allows none after the last. Both
    // time fields carry the same number, since State reads only one clock.
    std::printf("%s\n    {\"name\": %s, \"run_name\": %s, \"run_type\": \"aggregate\", "
                "\"repetitions\": %d, \"aggregate_name\": \"%s\", \"iterations\": %lld, "
                "\"real_time\": %.6g, \"cpu_time\": %.6g, \"time_unit\": \"ns\"",
                first_ ? "" : ",", jsonString(name + "_" + aggregate.name).c_str(),
                jsonString(name).c_str(), options_.repetitions, aggregate.name,
                static_cast<long long>(iterations), aggregate.nanoseconds, aggregate.nanoseconds);
    // A rate of zero means that the benchmark counted nothing or that the aggregate has no rate,
    // so the field is left out.
    if (bytesPerSecond > 0) std::printf(", \"bytes_per_second\": %.6g", bytesPerSecond);
    if (itemsPerSecond > 0) std::printf(", \"items_per_second\": %.6g", itemsPerSecond);
    for (const auto& [counter, value] : counters) {
      std::printf(", %s: %.17g", jsonString(counter).c_str(), value);
    }
    std::printf("}");
    first_ = false;
  }

  void finish() {
    if (options_.json) std::printf("\n  ]\n}\n");
    std::fflush(stdout);
  }

 private:
  // A reference, so the options must outlive the reporter; main() declares them first.
  const Options& options_;
  bool first_ = true;
};

void runBenchmark(const internal::Benchmark& benchmark, const std::vector<std::int64_t>& arguments,
                  const Options& options, Reporter& reporter) {
  // All repetitions share this count, which keeps their times comparable. The runs made while
  // searching are not reported.
  const std::int64_t iterations = findIterations(benchmark, arguments, options.minTime);
  std::vector<double> times;
  std::map<std::string, double> counters;
  double bytes = 0, items = 0, seconds = 0;
  for (int repetition = 0; repetition < options.repetitions; ++repetition) {
    const State state = runOnce(benchmark, arguments, iterations);
    // Counters are not averaged: those of the last repetition are reported.
    counters = state.counters;
    times.push_back(state.elapsed() * 1e9 / static_cast<double>(iterations));
    bytes += static_cast<double>(state.bytesProcessed());
    items += static_cast<double>(state.itemsProcessed());
    seconds += state.elapsed();
  }
  const std::string name = runName(benchmark, arguments);
  for (const Aggregate& aggregate : aggregates(times)) {
    // The rates come from totals over all repetitions, so mean and median carry the same figure.
    // The string_view makes this compare characters rather than pointers.
    const bool rate = aggregate.name != std::string_view("stddev") && seconds > 0;
    reporter.report(name, iterations, aggregate, rate ? bytes / seconds : 0,
                    rate ? items / seconds : 0, counters);
  }
}

}  // namespace

// The registry keeps ownership; the returned pointer is for adding arguments and stays valid while
// the registry lives.
internal::Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> body) {
  registry().push_back(std::make_unique<internal::Benchmark>(name, std::move(body)));
  return registry().back().get();
}

}  // namespace benchmark

int main(int argc, char** argv) {
  using namespace benchmark;
  const Options options = parseOptions(argc, argv);
  const std::regex filter(options.filter);
  Reporter reporter(options);
  reporter.start();
  for (const auto& registered : registry()) {
    for (const auto& arguments : registered->argumentLists()) {
      // The search matches anywhere in the full name, arguments included, so "/1024$" picks just
      // that size of each row.
      if (!std::regex_search(runName(*registered, arguments), filter)) continue;
      runBenchmark(*registered, arguments, options, reporter);
    }
  }
  reporter.finish();
  return 0;
}
