#include "common/timestamp.h"

#include <time.h>

#include <cmath>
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

// isoformat() of broken-down fields: ".ffffff" only when micros is not 0.
std::string iso_text(const struct tm& tm, int micros) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (micros != 0) std::snprintf(buf + n, sizeof buf - n, ".%06d", micros);
  return buf;
}

int64_t floor_seconds(int64_t micros) {
  return micros >= 0 ? micros / kMicrosPerSecond : (micros - (kMicrosPerSecond - 1)) / kMicrosPerSecond;
}

}  // namespace

std::string iso_from_epoch_micros(int64_t micros) {
  LocalParts p = local_parts(micros);
  return iso_text(p.tm, p.micros);
}

std::string iso_days_ago(double days) {
  int64_t now = epoch_micros_now();
  time_t secs = static_cast<time_t>(floor_seconds(now));
  int64_t micros = now - static_cast<int64_t>(secs) * kMicrosPerSecond;
  struct tm local {};
  ::localtime_r(&secs, &local);
  // The local wall-clock fields as if they were UTC: naive arithmetic.
  int64_t naive = static_cast<int64_t>(::timegm(&local)) * kMicrosPerSecond + micros;
  double delta = std::nearbyint(days * 86400.0 * 1e6);
  if (!std::isfinite(delta) || std::fabs(delta) > 9e18) throw ValueError("date value out of range");
  int64_t target = naive - static_cast<int64_t>(delta);
  time_t tsecs = static_cast<time_t>(floor_seconds(target));
  int64_t tmicros = target - static_cast<int64_t>(tsecs) * kMicrosPerSecond;
  struct tm out {};
  if (::gmtime_r(&tsecs, &out) == nullptr || out.tm_year + 1900 < 1 || out.tm_year + 1900 > 9999) {
    throw ValueError("date value out of range");
  }
  return iso_text(out, static_cast<int>(tmicros));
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
