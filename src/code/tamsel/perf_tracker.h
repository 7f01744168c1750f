// The timing counters of one code context API object: four named counters
// ("indexing", "retrieval", "search", "embedding", in this order), each the
// total and last elapsed milliseconds and the number of records. They live
// in memory only and start from zero with every object.
//
// Thread safety: every member may be called from any thread; one mutex is
// held for each update (all three fields of one counter) and each reading.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "common/json_value.h"
#include "common/thread_annotations.h"

namespace quarrin::code {

class PerfTracker {
 public:
  static constexpr std::array<std::string_view, 4> kNames = {"indexing", "retrieval", "search", "embedding"};

  // Adds one record to the counter named `op`; an unknown name changes
  // nothing. last_ms is the elapsed time rounded to one place, half to even
  // on the exact binary value.
  void record(std::string_view op, double elapsed_ms);

  // {name: {"total_ms", "count", "last_ms"}} in counter order; integer zeros
  // for a counter without records.
  json::Value counters() const;

  // {"status": "ok", "profile": {name: {"avg_ms", "count"}}}: avg_ms is the
  // mean rounded to one place, integer 0 while the count is 0.
  json::Value profile() const;

 private:
  struct Counter {
    double total_ms = 0.0;
    int64_t count = 0;
    double last_ms = 0.0;
  };
  // A copy of every counter, taken under the mutex.
  std::array<Counter, 4> snapshot() const;

  mutable Mutex mu_;
  std::array<Counter, 4> counters_ QUARRIN_GUARDED_BY(mu_);
};

// Milliseconds between two readings of the monotonic clock, as the host
// computes (after - before) * 1000 from fractional seconds.
class Stopwatch {
 public:
  Stopwatch();
  double elapsed_ms() const;

 private:
  int64_t start_ns_;
};

}  // namespace quarrin::code
