#include "common/timestamp.h"

#include <time.h>

#include <cstdio>

#include "common/errors.h"

namespace quarrin::timeutil {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

struct LocalParts {
  struct tm tm;
  int micros;
};

LocalParts local_parts(int64_t micros) {
  int64_t secs = micros / kMicrosPerSecond;
  int64_t frac = micros % kMicrosPerSecond;
  if (frac < 0) {
    frac += kMicrosPerSecond;
    secs -= 1;
  }
  LocalParts parts{};
  time_t t = static_cast<time_t>(secs);
  if (::localtime_r(&t, &parts.tm) == nullptr) {
    throw ValueError("timestamp out of range for platform time_t");
  }
  int year = parts.tm.tm_year + 1900;
  if (year < 1 || year > 9999) throw ValueError("year " + std::to_string(year) + " is out of range");
  parts.micros = static_cast<int>(frac);
  return parts;
}

int64_t clock_nanos(clockid_t clock) {
  struct timespec ts;
  ::clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Nanoseconds to float seconds the way the host's time module converts them.
double nanos_to_seconds(int64_t ns) {
  volatile double d;  // keeps the compiler from fusing or reordering the rounding
  if (ns % 1000000000 == 0) {
    d = static_cast<double>(ns / 1000000000);
  } else {
    d = static_cast<double>(ns);
    d = d / 1e9;
  }
  return d;
}

}  // namespace

std::string iso_from_epoch_micros(int64_t micros) {
  LocalParts p = local_parts(micros);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900,
                        p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
  if (p.micros != 0) std::snprintf(buf + n, sizeof buf - n, ".%06d", p.micros);
  return buf;
}

std::string file_stamp_from_epoch_micros(int64_t micros) {
  LocalParts p = local_parts(micros);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d.%06d", p.tm.tm_year + 1900,
                p.tm.tm_mon + 1, p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.micros);
  return buf;
}

int64_t epoch_micros_now() {
  int64_t ns = clock_nanos(CLOCK_REALTIME);
  int64_t us = ns / 1000;
  if (ns % 1000 < 0) us -= 1;
  return us;
}

std::string now_iso() { return iso_from_epoch_micros(epoch_micros_now()); }

double unix_time() { return nanos_to_seconds(clock_nanos(CLOCK_REALTIME)); }

double monotonic_seconds() { return nanos_to_seconds(clock_nanos(CLOCK_MONOTONIC)); }

}  // namespace quarrin::timeutil
