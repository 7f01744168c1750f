#include "code/corvane/store_report_math.h"

#include "code/corvane/code_store_format.h"
#include "code/corvane/coding_context_store.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/pyint.h"
#include "common/pynum.h"

namespace quarrin::code {

namespace fs = format::session;

SessionTotals sum_sessions(const json::Value& sessions) {
  require_agent_list(sessions, format::kCodingSessions);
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

json::Value file_label(const json::Value& stored_path, const char* empty_label) {
  if (!stored_path.is_string()) {
    throw TypeError(std::string("file_path must be a str, not ") + record::kind_name(stored_path));
  }
  const std::string& path = stored_path.as_string();
  if (path.empty() && empty_label != nullptr) return json::Value(std::string(empty_label));
  return json::Value(paths::basename(path));
}

}  // namespace quarrin::code
