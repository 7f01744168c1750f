/*
 * Adds elapsed times to named counters under a mutex and renders them as JSON from a copy, so no
 * JSON is built while the lock is held. Stopwatch measures milliseconds of the kind the counters
 * take.
 */
#include "code/tamsel/perf_tracker.h"

#include <chrono>

#include "common/pynum.h"

namespace quarrin::code {

namespace {

// The steady clock never runs backwards, so setting the wall clock cannot make an elapsed time
// negative.
int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void PerfTracker::record(std::string_view op, double elapsed_ms) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] != op) continue;
    // Rounded before the lock is taken, and only for last_ms: a record of 0.25 shows 0.2 there but
    // adds 0.25 to the total, so rounding errors do not pile up in the mean.
    const double last = pynum::round_half_even(elapsed_ms, 1);
    MutexLock lock(mu_);
    Counter& c = counters_[i];
    c.total_ms += elapsed_ms;
    c.count += 1;
    c.last_ms = last;
    return;
  }
}

namespace {

// A counter's number: an integer 0 until the first record, a float after.
json::Value number(bool fresh, double value) {
  if (fresh) return json::Value(int64_t{0});
  return json::Value(value);
}

}  // namespace

std::array<PerfTracker::Counter, 4> PerfTracker::snapshot() const {
  // One lock covers the whole array, so the four counters in a reading belong to the same moment.
  MutexLock lock(mu_);
  return counters_;
}

json::Value PerfTracker::counters() const {
  const std::array<Counter, 4> copy = snapshot();
  json::Value out = json::Value::object();
  for (size_t i = 0; i < kNames.size(); ++i) {
    const Counter& c = copy[i];
    json::Value entry = json::Value::object();
    json::Object& o = entry.as_object();
    o.set("total_ms", number(c.count == 0, c.total_ms));
    o.set("count", json::Value(c.count));
    o.set("last_ms", number(c.count == 0, c.last_ms));
    out.as_object().set(kNames[i], std::move(entry));
  }
  return out;
}

json::Value PerfTracker::profile() const {
  const std::array<Counter, 4> copy = snapshot();
  json::Value profile = json::Value::object();
  for (size_t i = 0; i < kNames.size(); ++i) {
    const Counter& c = copy[i];
    // The count test avoids a division by zero. A total of 0.5 over 2 records gives 0.25, which
    // rounds to 0.2.
    const double mean = c.count > 0 ? pynum::round_half_even(c.total_ms / static_cast<double>(c.count), 1) : 0.0;
    json::Value entry = json::Value::object();
    entry.as_object().set("avg_ms", number(c.count == 0, mean));
    entry.as_object().set("count", json::Value(c.count));
    profile.as_object().set(kNames[i], std::move(entry));
  }
  json::Value out = json::Value::object();
  out.as_object().set("status", json::Value("ok"));
  out.as_object().set("profile", std::move(profile));
  return out;
}

Stopwatch::Stopwatch() : start_ns_(now_ns()) {}

double Stopwatch::elapsed_ms() const {
  // Fractional seconds first, then times 1000, as the host's readings give.
  const double seconds = static_cast<double>(now_ns() - start_ns_) / 1e9;
  return seconds * 1000.0;
}

}  // namespace quarrin::code
