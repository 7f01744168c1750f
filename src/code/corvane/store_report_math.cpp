/*
 * Turns a session list into running totals, and totals into a hit percentage, for the reports.
 * hit_rate works from the totals alone, so a caller sums the list once and reuses the result.
 */
#include "code/corvane/store_report_math.h"

#include "code/corvane/code_store_format.h"
#include "common/errors.h"
#include "common/pyint.h"
#include "common/pynum.h"

namespace quarrin::code {

namespace fs = format::session;

SessionTotals sum_sessions(const json::Value& sessions) {
  if (!sessions.is_array()) throw TypeError("coding_sessions.json holds None, not a list");
  SessionTotals t;
  for (const json::Value& s : sessions.as_array()) {
    const json::Value zero(int64_t{0});
    t.tokens_stored.add(record::get_or(s, fs::kTokensStored, zero));
    t.tokens_retrieved.add(record::get_or(s, fs::kTokensRetrieved, zero));
    t.cache_hits.add(record::get_or(s, fs::kCacheHits, zero));
    t.cache_misses.add(record::get_or(s, fs::kCacheMisses, zero));
  }
  t.count = static_cast<int64_t>(sessions.as_array().size());
  return t;
}

json::Value hit_rate(const SessionTotals& t) {
  // A copy, so adding the misses leaves the hits in t as they were. With 3 hits and 1 miss the
  // total is 4, the ratio 0.75 and the answer 75.0. With no hits and no misses the total is 0 and
  // the division is skipped.
  record::NumberSum total = t.cache_hits;
  total.add(t.cache_misses.value());
  const json::Value hits = t.cache_hits.value();
  const json::Value sum = total.value();
  // Ints of any size compare and divide exactly, as the host's do.
  const bool positive = sum.is_float() ? sum.as_float() > 0 : pyint::sign(sum) > 0;
  if (!positive) return json::Value(int64_t{0});
  const double ratio =
      hits.is_int() && sum.is_int() ? pyint::true_divide(hits, sum) : hits.as_float() / sum.as_float();
  return json::Value(round_places(ratio * 100.0, 2));
}

double round_places(double x, int places) { return pynum::round_half_even(x, places); }

}  // namespace quarrin::code
