// The cache-health report.
#include <string>
#include <utility>
#include <vector>

#include "code/corvane/code_store_format.h"
#include "code/corvane/coding_context_store.h"
#include "code/corvane/content_hash.h"
#include "common/record.h"
#include "code/corvane/store_report_math.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/pynum.h"

namespace quarrin::code {

namespace fc = format::ctx;

namespace {

// The last "/" component of a stored path, "unknown" for an empty one.
json::Value file_label(const json::Value& stored_path, const char* empty_label) {
  // An absent path reaches this point as "", so only a stored value of another kind is refused,
  // and that ends the whole report.
  if (!stored_path.is_string()) {
    throw TypeError(std::string("file_path must be a str, not ") + record::kind_name(stored_path));
  }
  const std::string& path = stored_path.as_string();
  if (path.empty()) return json::Value(std::string(empty_label));
  // "src/a.py" gives "a.py", a path without a slash is returned whole, and one that ends in a
  // slash gives an empty label.
  size_t slash = path.rfind('/');
  return json::Value(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Each context with a usable path has its file read and hashed again through freshness, so the
// cost grows with the size of the files on disk, not just with the number of contexts. The two
// shared pointers keep both parses alive while references into them are in use.
json::Value CodingContextStore::get_detailed_cache_stats(std::string_view agent_id) {
  std::shared_ptr<const json::Value> contexts = load_agent_data_shared(agent_id, format::kFileContexts);
  std::shared_ptr<const json::Value> sessions = load_agent_data_shared(agent_id, format::kCodingSessions);
  if (!contexts->is_array()) throw TypeError("file_contexts.json holds None, not a list");

  int64_t fresh = 0, stale = 0, missing = 0, unknown = 0;
  int64_t total_chunks = 0;
  std::vector<json::Value> per_file;
  for (const json::Value& context : contexts->as_array()) {
    json::Value stored_path = record::get_or(context, fc::kFilePath, json::Value(std::string()));
    int64_t chunks = record::length_or_zero(context, fc::kChunks);
    total_chunks += chunks;

    // An empty or non-string path is never looked up on disk and keeps this verdict.
    std::string_view verdict = format::kUnknown;
    if (stored_path.is_string() && !stored_path.as_string().empty()) {
      const json::Value* hash = record::get(context, fc::kContentHash);
      // A stored hash that is not a string is treated as absent, so a readable file then comes out
      // as stale, not fresh.
      bool has_hash = hash != nullptr && hash->is_string();
      verdict = freshness(paths::normalize_path(stored_path.as_string()),
                          has_hash ? std::string_view(hash->as_string()) : "", has_hash);
    }
    // Exactly one counter goes up for each context, so the four add up to total_files.
    if (verdict == format::kFresh) ++fresh;
    else if (verdict == format::kStale) ++stale;
    else if (verdict == format::kMissing) ++missing;
    else ++unknown;

    json::Value entry = record::new_map();
    record::set(entry, "file", file_label(stored_path, "unknown"));
    record::set(entry, "file_path", stored_path);
    record::set(entry, "chunks", json::Value(chunks));
    // The default 0 ensures that "tokens" is present in each entry; the sort and the sum below
    // dereference it without a null check.
    record::set(entry, "tokens", record::get_or(context, fc::kTokenEstimate, json::Value(int64_t{0})));
    record::set(entry, "language", record::get_or(context, fc::kLanguage, json::Value(std::string("unknown"))));
    record::set(entry, "freshness", json::Value(std::string(verdict)));
    record::set(entry, "last_accessed", record::get_or(context, fc::kLastAccessedAt, json::Value(std::string())));
    record::set(entry, "access_count", record::get_or(context, fc::kAccessCount, json::Value(int64_t{0})));
    per_file.push_back(std::move(entry));
  }

  // sorted(per_file, key=tokens, reverse=True): stable for equal tokens.
  std::stable_sort(per_file.begin(), per_file.end(), [](const json::Value& a, const json::Value& b) {
    // The arguments are swapped to sort in descending order: tokens 5, 9, 5 become 9, 5, 5, with
    // the two fives in their stored order.
    return record::number_less(*record::get(b, "tokens"), *record::get(a, "tokens"));
  });
  record::NumberSum tokens_cached;
  for (const json::Value& entry : per_file) tokens_cached.add(*record::get(entry, "tokens"));
  SessionTotals totals = sum_sessions(*sessions);

  json::Value overview = record::new_map();
  record::set(overview, "total_files", json::Value(static_cast<int64_t>(contexts->as_array().size())));
  record::set(overview, "total_chunks", json::Value(total_chunks));
  record::set(overview, "total_tokens_cached", tokens_cached.value());
  record::set(overview, "cache_hit_rate", hit_rate(totals));
  record::set(overview, "sessions_tracked", json::Value(totals.count));

  json::Value counts = record::new_map();
  record::set(counts, format::kFresh, json::Value(fresh));
  record::set(counts, format::kStale, json::Value(stale));
  record::set(counts, format::kMissing, json::Value(missing));
  record::set(counts, format::kUnknown, json::Value(unknown));

  json::Value advice = record::new_list();
  // The advice constants follow the number directly, so 3 stale files give a text that starts with
  // "3". A zero count gives no advice.
  if (stale > 0) advice.push_back(json::Value(std::to_string(stale) + std::string(format::kStaleAdvice)));
  if (missing > 0) advice.push_back(json::Value(std::to_string(missing) + std::string(format::kMissingAdvice)));
  // With no files cached, an absence of hits says nothing, so this advice needs at least one
  // context.
  if (!record::truthy(totals.cache_hits.value()) && !contexts->as_array().empty()) {
    advice.push_back(json::Value(std::string(format::kNoHitsAdvice)));
  }

  json::Value entries = record::new_list();
  // Moves the entries out of per_file, so this has to come after the token sum that reads them.
  for (json::Value& entry : per_file) entries.push_back(std::move(entry));
  json::Value report = record::new_map();
  record::set(report, "overview", std::move(overview));
  record::set(report, "freshness", std::move(counts));
  record::set(report, "per_file", std::move(entries));
  record::set(report, "recommendations", std::move(advice));
  return report;
}

}  // namespace quarrin::code
