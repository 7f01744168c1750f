#include "common/local_datetime.h"

#include <time.h>

#include <cstdio>

#include "common/after_fork.h"
#include "common/errors.h"
#include "common/timestamp.h"

namespace quarrin::timeutil {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `pos`.
bool read_digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!digit(s[pos + i])) return false;
    v = v * 10 + (s[pos + i] - '0');
  }
  pos += n;
  out = v;
  return true;
}

// HH, HH:MM, HH:MM:SS, HHMM or HHMMSS with an optional fraction.
bool read_clock(std::string_view s, size_t& pos, int& h, int& mi, int& se, int& us, bool fraction) {
  mi = se = us = 0;
  if (!read_digits(s, pos, 2, h)) return false;
  const bool colons = pos < s.size() && s[pos] == ':';
  auto next = [&](int& out) {
    if (pos >= s.size()) return false;
    if (colons) {
      if (s[pos] != ':') return false;
      ++pos;
    } else if (!digit(s[pos])) {
      return false;
    }
    return read_digits(s, pos, 2, out);
  };
  if (!colons && (pos >= s.size() || !digit(s[pos]))) return h < 24;
  if (!next(mi)) return false;
  if (pos < s.size() && (colons ? s[pos] == ':' : digit(s[pos]))) {
    if (!next(se)) return false;
    if (fraction && pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      size_t n = 0;
      int value = 0;
      while (pos < s.size() && digit(s[pos])) {
        if (n < 6) value = value * 10 + (s[pos] - '0');
        ++n;
        ++pos;
      }
      if (n == 0) return false;
      for (size_t k = n; k < 6; ++k) value *= 10;
      us = value;
    }
  }
  return h < 24 && mi < 60 && se < 60;
}

}  // namespace

LocalDateTime local_from_epoch_micros(int64_t micros) {
  int64_t secs = micros / kMicrosPerSecond;
  int64_t frac = micros % kMicrosPerSecond;
  if (frac < 0) {
    frac += kMicrosPerSecond;
    secs -= 1;
  }
  const time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  // localtime_r, as the host's datetime calls it: the zone is the one the
  // last tzset() read (the host's time.tzset() is that call). The C
  // library reads the zone under a lock of its own that no fork handler
  // resets, and the host calls it holding the GIL, so a fork never meets
  // it held there; here it runs without the GIL, so forks are held off
  // while it runs, or a fork would leave the child's first local time
  // waiting for good.
  bool converted = false;
  {
    after_fork::NoFork no_fork;
    converted = ::localtime_r(&t, &tm) != nullptr;
  }
  if (!converted) throw ValueError("timestamp out of range for platform time_t");
  const int year = tm.tm_year + 1900;
  if (year < 1 || year > 9999) throw ValueError("year " + std::to_string(year) + " is out of range");
  // A zone that counts leap seconds (right/...) gives 60 for one; the host's
  // datetime shows it as 59.
  const int second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  return LocalDateTime{year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, second, static_cast<int>(frac)};
}

LocalDateTime local_now() { return local_from_epoch_micros(epoch_micros_now()); }

LocalDateTime minus_days(const LocalDateTime& t, int64_t days) {
  int64_t y = 0;
  int m = 0, d = 0;
  civil_from_days(days_from_civil(t.year, t.month, t.day) - days, y, m, d);
  if (y < 1 || y > 9999) throw ValueError("date value out of range");
  LocalDateTime out = t;
  out.year = static_cast<int>(y);
  out.month = m;
  out.day = d;
  return out;
}

LocalDateTime minus_micros(const LocalDateTime& t, int64_t micros) {
  // Microseconds since 1970-01-01T00:00 of the wall-clock fields, as if
  // every day had 86400 seconds: naive arithmetic.
  const int64_t clock =
      ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * kMicrosPerSecond + t.micros;
  int64_t naive = 0;
  if (__builtin_sub_overflow(days_from_civil(t.year, t.month, t.day) * kMicrosPerDay + clock, micros, &naive)) {
    throw ValueError("date value out of range");
  }
  int64_t days = naive / kMicrosPerDay;
  int64_t rest = naive % kMicrosPerDay;
  if (rest < 0) {
    rest += kMicrosPerDay;
    days -= 1;
  }
  int64_t y = 0;
  int m = 0, d = 0;
  civil_from_days(days, y, m, d);
  if (y < 1 || y > 9999) throw ValueError("date value out of range");
  LocalDateTime out;
  out.year = static_cast<int>(y);
  out.month = m;
  out.day = d;
  out.micros = static_cast<int>(rest % kMicrosPerSecond);
  rest /= kMicrosPerSecond;
  out.second = static_cast<int>(rest % 60);
  out.minute = static_cast<int>(rest / 60 % 60);
  out.hour = static_cast<int>(rest / 3600);
  return out;
}

std::string iso_text(const LocalDateTime& t) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                        t.minute, t.second);
  if (t.micros != 0) std::snprintf(buf + n, sizeof buf - n, ".%06d", t.micros);
  return buf;
}

std::optional<LocalDateTime> parse_iso_datetime(std::string_view s) {
  LocalDateTime out;
  size_t pos = 0;
  if (!read_digits(s, pos, 4, out.year) || pos >= s.size() || s[pos] != '-') return std::nullopt;
  ++pos;
  if (!read_digits(s, pos, 2, out.month) || pos >= s.size() || s[pos] != '-') return std::nullopt;
  ++pos;
  if (!read_digits(s, pos, 2, out.day)) return std::nullopt;
  if (out.year < 1 || out.month < 1 || out.month > 12 || out.day < 1 ||
      out.day > days_in_month(out.year, out.month)) {
    return std::nullopt;
  }
  if (pos == s.size()) return out;
  if (s[pos] != 'T' && s[pos] != ' ') return std::nullopt;
  ++pos;
  if (!read_clock(s, pos, out.hour, out.minute, out.second, out.micros, true)) return std::nullopt;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    ++pos;
    int h = 0, mi = 0, se = 0, us = 0;
    if (!read_clock(s, pos, h, mi, se, us, true)) return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return out;
}

}  // namespace quarrin::timeutil
