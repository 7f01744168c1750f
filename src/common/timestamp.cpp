/*
 * Reads the system clocks through one nanosecond helper and turns the counts into float seconds,
 * whole microseconds or local date text. The text forms all go through a LocalDateTime, so
 * conversion to local time is left to local_datetime.h.
 */
#include "common/timestamp.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "common/errors.h"
#include "common/local_datetime.h"

namespace quarrin::timeutil {
namespace {

int64_t clock_nanos(clockid_t clock) {
  struct timespec ts;
  ::clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Nanoseconds to float seconds the way the host's time module converts them.
double nanos_to_seconds(int64_t ns) {
  volatile double d;  // keeps the compiler from fusing or reordering the rounding
  // Whole seconds divide as integers first: a present-day count of nanoseconds is above 2^53 and
  // would be rounded as a double.
  if (ns % 1000000000 == 0) {
    d = static_cast<double>(ns / 1000000000);
  } else {
    d = static_cast<double>(ns);
    d = d / 1e9;
  }
  return d;
}

}  // namespace

std::string iso_from_epoch_micros(int64_t micros) { return iso_text(local_from_epoch_micros(micros)); }

std::string iso_days_ago(double days) {
  double delta = std::nearbyint(days * 86400.0 * 1e6);
  // Must precede the cast, which is undefined for NaN or for values int64_t cannot hold (about
  // 9.22e18).
  if (!std::isfinite(delta) || std::fabs(delta) > 9e18) throw ValueError("date value out of range");
  return iso_text(minus_micros(local_now(), static_cast<int64_t>(delta)));
}

std::string file_stamp_from_epoch_micros(int64_t micros) {
  const LocalDateTime t = local_from_epoch_micros(micros);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d.%06d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.micros);
  return buf;
}

int64_t epoch_micros_now() {
  int64_t ns = clock_nanos(CLOCK_REALTIME);
  int64_t us = ns / 1000;
  // Division truncates toward zero, so -1500 ns gives -1 and needs this step to reach the floor,
  // -2.
  if (ns % 1000 < 0) us -= 1;
  return us;
}

std::string now_iso() { return iso_text(local_now()); }

double unix_time() { return nanos_to_seconds(clock_nanos(CLOCK_REALTIME)); }

double monotonic_seconds() { return nanos_to_seconds(clock_nanos(CLOCK_MONOTONIC)); }

}  // namespace quarrin::timeutil
