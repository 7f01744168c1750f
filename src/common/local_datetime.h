// Naive local date-times as the host's datetime handles them: the current
// local time, calendar arithmetic by whole days (same time of day, no zone
// or daylight-saving correction, as naive datetime minus timedelta), the
// system's ISO text, and a reader for ISO 8601 date-time texts.
//
// Thread safety: pure functions (local_now and local_from_epoch_micros read
// the clock and the zone), safe from any thread; a fork on another thread
// never catches them inside the C library's reading of the zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarrin::timeutil {

struct LocalDateTime {
  int year = 1, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, micros = 0;

  // The calendar date alone, as one comparable number (year, month, day).
  int64_t date_key() const { return (static_cast<int64_t>(year) * 100 + month) * 100 + day; }
};

// datetime.fromtimestamp(micros / 10**6): the local wall-clock fields of an
// exact count of microseconds since the Unix epoch, in the zone the last
// tzset() read. A leap second (second 60 in a right/... zone) reads as 59,
// as the host's datetime clamps it. Throws ValueError when the local year
// falls outside 1..9999.
LocalDateTime local_from_epoch_micros(int64_t micros);

// datetime.now(): the local time, read once.
LocalDateTime local_now();

// `t` moved back by `days` calendar days, time of day unchanged.
// Throws ValueError when the date leaves years 1..9999.
LocalDateTime minus_days(const LocalDateTime& t, int64_t days);

// t - timedelta(microseconds=micros): naive wall-clock arithmetic, every day
// 86400 seconds, no zone, daylight-saving or leap-second correction.
// Throws ValueError("date value out of range") when the result leaves
// years 1..9999.
LocalDateTime minus_micros(const LocalDateTime& t, int64_t micros);

// isoformat(): "YYYY-MM-DDTHH:MM:SS", then ".ffffff" when micros != 0.
std::string iso_text(const LocalDateTime& t);

// Reads an ISO 8601 date-time: "YYYY-MM-DD", optionally followed by "T" or
// " " and a time "HH", "HH:MM", "HH:MM:SS" or "HH:MM:SS" with a fraction of
// one or more digits after "." or ",", optionally followed by an offset
// "+HH:MM", "+HHMM", "+HH" or "+HH:MM:SS" (or "-"), or "Z". Fields are
// checked (real dates, hours below 24). The offset is checked and dropped:
// the answer is the wall time as written. nullopt for any other text.
std::optional<LocalDateTime> parse_iso_datetime(std::string_view text);

}  // namespace quarrin::timeutil
