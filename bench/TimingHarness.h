// TimingHarness: the part of Google Benchmark's interface that the benchmarks use, for builds
// where that library cannot be had (the mingw-w64 cross builds: no package ships it for Windows).
//
// The benchmark files compile unchanged against either, so the Windows program times the very
// rows the Linux program times. Like the library, it times only the body's `for (auto _ : state)`
// loop, finds an iteration count that fills the minimum time, repeats the run and prints the
// mean, median and standard deviation of each benchmark in the library's JSON shape (the fields
// bench/compare reads: run_name, aggregate_name, real_time, time_unit).
//
// Flags: --benchmark_filter=REGEX, --benchmark_repetitions=N, --benchmark_min_time=SECONDS,
// --benchmark_format=json|console; --benchmark_report_aggregates_only is accepted and always on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchmark {

class State {
 public:
  State(std::int64_t iterations, std::vector<std::int64_t> arguments)
      : iterations_(iterations), arguments_(std::move(arguments)) {}

  // The loop variable; it carries nothing, and is never used.
  struct __attribute__((unused)) Value {};

  class Iterator {
   public:
    explicit Iterator(State* state) : state_(state) {}
    Value operator*() const { return {}; }
    Iterator& operator++() {
      --state_->remaining_;
      return *this;
    }
    // The loop's end is seen here, so the clock stops before anything after the loop runs.
    bool operator!=(const Iterator&) const {
      if (state_->remaining_ > 0) return true;
      state_->stop();
      return false;
    }

   private:
    State* state_;
  };

  Iterator begin() {
    remaining_ = iterations_;
    started_ = Clock::now();
    return Iterator(this);
  }
  Iterator end() { return Iterator(this); }

  std::int64_t range(std::size_t index) const { return arguments_.at(index); }
  std::int64_t iterations() const { return iterations_; }
  void SetBytesProcessed(std::int64_t bytes) { bytesProcessed_ = bytes; }
  void SetItemsProcessed(std::int64_t items) { itemsProcessed_ = items; }

  // Named values a benchmark reports beside its time, printed as they are.
  std::map<std::string, double> counters;

  // Seconds the loop took.
  double elapsed() const { return elapsed_; }
  std::int64_t bytesProcessed() const { return bytesProcessed_; }
  std::int64_t itemsProcessed() const { return itemsProcessed_; }

 private:
  using Clock = std::chrono::steady_clock;

  void stop() {
    if (stopped_) return;
    stopped_ = true;
    elapsed_ = std::chrono::duration<double>(Clock::now() - started_).count();
  }

  std::int64_t iterations_;
  std::int64_t remaining_ = 0;
  std::vector<std::int64_t> arguments_;
  Clock::time_point started_{};
  bool stopped_ = false;
  double elapsed_ = 0;
  std::int64_t bytesProcessed_ = 0;
  std::int64_t itemsProcessed_ = 0;
};

// Keeps the compiler from dropping a value it computed, or from assuming a value unchanged.
template <typename T>
inline void DoNotOptimize(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

template <typename T>
inline void DoNotOptimize(T& value) {
  asm volatile("" : "+m,r"(value) : : "memory");
}

// Keeps the compiler from assuming memory unchanged across this point.
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

namespace internal {

// One registered benchmark: a name, a body and the argument lists it runs with.
class Benchmark {
 public:
  Benchmark(std::string name, std::function<void(State&)> body)
      : name_(std::move(name)), body_(std::move(body)) {}

  Benchmark* Arg(std::int64_t argument) {
    arguments_.push_back({argument});
    return this;
  }

  const std::string& name() const { return name_; }
  const std::function<void(State&)>& body() const { return body_; }
  // Every argument list; one empty list for a benchmark without arguments.
  std::vector<std::vector<std::int64_t>> argumentLists() const {
    return arguments_.empty() ? std::vector<std::vector<std::int64_t>>{{}} : arguments_;
  }

 private:
  std::string name_;
  std::function<void(State&)> body_;
  std::vector<std::vector<std::int64_t>> arguments_;
};

}  // namespace internal

internal::Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> body);

}  // namespace benchmark
