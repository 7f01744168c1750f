// Sums and rates shared by the store's three reports.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>

#include "common/record.h"
#include "common/json_value.h"

namespace quarrin::code {

// The four session sums, each 0 for a session without the key.
struct SessionTotals {
  int64_t count = 0;
  record::NumberSum tokens_stored;
  record::NumberSum tokens_retrieved;
  record::NumberSum cache_hits;
  record::NumberSum cache_misses;
};

// Sums a session list. Throws TypeError for a list that is not one (null)
// or a session value that is not a number.
SessionTotals sum_sessions(const json::Value& sessions);

// round(hits / (hits + misses) * 100, 2), or the int 0 without any.
json::Value hit_rate(const SessionTotals& totals);

// round(x, places): the exact binary value rounded half to even.
double round_places(double x, int places);

}  // namespace quarrin::code
