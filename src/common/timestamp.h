// Wall-clock and monotonic time as the host reports them.
//
// Local time follows the C library's zone state: the TZ environment variable
// as read by the last tzset() (the host's time.tzset() is the same call), so
// the engine and the host's datetime agree in one process.
//
// Thread safety: every function is safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace quarrin::timeutil {

// datetime.now().isoformat(): local time without a zone,
// "YYYY-MM-DDTHH:MM:SS", followed by ".ffffff" only when the microseconds are
// not zero.
std::string now_iso();

// datetime.fromtimestamp(micros / 10**6).isoformat() for an exact count of
// microseconds since the Unix epoch (floor division for times before 1970).
// Throws ValueError when the local year falls outside 1..9999.
std::string iso_from_epoch_micros(int64_t micros);

// (datetime.now() - timedelta(days=days)).isoformat(): naive local
// wall-clock arithmetic, so a change of UTC offset in between is not
// applied. Throws ValueError when the result falls outside years 1..9999.
std::string iso_days_ago(double days);

// A file-name-safe local timestamp, "YYYYMMDDTHHMMSS.ffffff" (always six
// fraction digits), for names like "state.json.corrupt-20261214T153012.123456".
std::string file_stamp_from_epoch_micros(int64_t micros);

// Microseconds since the Unix epoch now (the system clock, rounded down).
int64_t epoch_micros_now();

// time.time(): seconds since the Unix epoch as a float.
double unix_time();

// time.perf_counter() / time.monotonic(): seconds from an unspecified start,
// never going backwards. Only differences are meaningful.
double monotonic_seconds();

}  // namespace quarrin::timeutil
