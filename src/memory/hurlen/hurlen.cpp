/*
 * Runs a memory search as a pipeline. retrieve turns the wanted count k into a search depth,
 * hybrid fetches that many ranker hits, apply_symbolic_filter boosts and drops some of them, and
 * retrieve_with_reflection tops up a list still shorter than k before the final cut. Entries refer
 * to the caller's views by index, so the same views must serve the whole call. Steps that change
 * scores end in sort_by_score, which keeps the list best first.
 */
#include "memory/hurlen/hurlen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

#include "common/errors.h"
#include "common/json_repr.h"
#include "common/local_datetime.h"
#include "common/pynum.h"
#include "common/pystr.h"
#include "common/record.h"
#include "common/utf8.h"

namespace quarrin::hurlen {

namespace {

// The ranker's threshold when the retriever asks (the ranker's own default).
constexpr double kRankerThreshold = 0.0;
constexpr double kPersonBoost = 0.2;
constexpr double kReflectionFactor = 0.9;

// The calendar date of a window bound; the host's error for unreadable text.
int64_t bound_date(const std::string& text) {
  std::optional<timeutil::LocalDateTime> t = timeutil::parse_iso_datetime(text);
  if (!t) {
    std::string message = "Invalid isoformat string: ";
    json::append_str_repr(message, text);  // quoted and escaped as the host's %R
    throw ValueError(message);
  }
  // Only the day is kept, so the time of day in a bound has no effect on the window.
  return t->date_key();
}

}  // namespace

// Access to the score that enforces its type: bad_score_type is empty for a usable score and
// otherwise names the offending type for the error.
double ScoredEntry::number() const {
  if (!bad_score_type.empty()) {
    throw TypeError("hybrid_score must be a number, not " + bad_score_type);
  }
  return score;
}

void sort_by_score(std::vector<ScoredEntry>& entries) {
  // Checks every entry before anything moves, since the comparator reads score directly and would
  // accept the placeholder of a bad one.
  for (const ScoredEntry& e : entries) e.number();
  // Descending order; stability keeps entries of equal score in the order they came in.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ScoredEntry& a, const ScoredEntry& b) { return b.score < a.score; });
}

StampReader record_stamps(const json::Array& records) {
  return [&records](std::span<const size_t> indices) {
    std::vector<std::optional<std::string>> out;
    out.reserve(indices.size());
    for (size_t i : indices) {
      const json::Value& m = records.at(i);
      const json::Value* stamp = m.is_object() ? m.find("created_at") : nullptr;
      // An empty, null or 0 created_at falls through to timestamp. A truthy value of another type,
      // such as 5, does not: it stays selected and then fails the string test, which gives no
      // stamp.
      if (stamp == nullptr || !record::truthy(*stamp)) stamp = m.is_object() ? m.find("timestamp") : nullptr;
      if (stamp != nullptr && stamp->is_string() && !stamp->as_string().empty()) {
        out.emplace_back(stamp->as_string());
      } else {
        out.emplace_back(std::nullopt);
      }
    }
    return out;
  };
}

int64_t dynamic_k(std::optional<double> complexity, int64_t base_k) {
  const double c = complexity.value_or(0.5);
  const double delta = 1.0;
  // With base_k 5 and complexity 0.5 this is 5 * 1.5 = 7.5, truncated below to 7; complexity 9
  // gives 50, which the cap cuts to 15.
  const double product = static_cast<double>(base_k) * (1.0 + delta * c);
  if (std::isnan(product)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(product)) throw OverflowError("cannot convert float infinity to integer");
  const double t = std::trunc(product);
  // Past 64 bits only the side matters: the depth cuts a list.
  const int64_t k_dyn = t >= 9223372036854775808.0    ? std::numeric_limits<int64_t>::max()
                        : t < -9223372036854775808.0 ? std::numeric_limits<int64_t>::min()
                                                     : static_cast<int64_t>(t);
  // Tripling base_k can pass 64 bits, so the clamp is done in 128. The result still fits, being
  // either base_k or no larger than k_dyn. For a negative base_k the cap lies below it, and the
  // outer max answers base_k itself: -5 gives -5.
  const __int128 cap = static_cast<__int128>(base_k) * 3;
  const __int128 lower = std::min<__int128>(k_dyn, cap);
  return static_cast<int64_t>(std::max<__int128>(base_k, lower));
}

std::vector<std::string> additional_queries(const std::vector<std::string>& keywords,
                                            const std::vector<std::string>& persons) {
  std::vector<std::string> out;
  if (keywords.empty()) return out;
  // Looks at the first three keywords only; a short one is dropped, not replaced by a later one.
  // Keywords ci, deploy, logs, alerts give deploy, logs and then "ci deploy".
  for (size_t i = 0; i < keywords.size() && i < 3; ++i) {
    if (pystr::length(keywords[i]) > 3) out.push_back(keywords[i]);
  }
  if (keywords.size() >= 2) out.push_back(keywords[0] + " " + keywords[1]);
  for (size_t i = 0; i < persons.size() && i < 2; ++i) out.push_back(persons[i]);
  // Persons come last, so they are the first to be cut: they appear only when the keywords left
  // room, as with the single keyword logs, which leaves two places.
  if (out.size() > 3) out.resize(3);
  return out;
}

std::vector<ScoredEntry> apply_symbolic_filter(std::vector<ScoredEntry> entries,
                                               const std::vector<EntryFacts>& facts, const SymbolicQuery& query) {
  // Entries start as kept, and only a readable date outside the window clears the flag.
  std::vector<bool> keep(entries.size(), true);
  if (!query.persons.empty()) {
    std::vector<std::string> targets;
    targets.reserve(query.persons.size());
    for (const std::string& p : query.persons) targets.push_back(pystr::lower(p));
    std::vector<std::string> named;
    for (size_t i = 0; i < entries.size(); ++i) {
      named.clear();
      for (std::string_view p : facts[i].persons) named.push_back(pystr::lower(p));
      // Counted per asked name, so asking for both Bob and bob scores an entry twice, while an
      // entry listing Bob twice gains nothing extra.
      int64_t matches = 0;
      for (const std::string& t : targets) {
        if (std::find(named.begin(), named.end(), t) != named.end()) ++matches;
      }
      if (matches == 0) continue;
      ScoredEntry& e = entries[i];
      // number() throws here for a matched entry with a bad score; the sort at the end checks the
      // remaining ones, except those the window dropped.
      e.score = e.number() + kPersonBoost * static_cast<double>(matches);
      e.rescored = true;
    }
  }
  if (query.window) {
    // Both bounds are read before the loop, so an unreadable one throws even when there are no
    // entries.
    const int64_t start = bound_date(query.window->first);
    const int64_t end = bound_date(query.window->second);
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!facts[i].stamp) continue;
      // Writes the UTC suffix as a numeric offset before the text is parsed.
      const std::string text = pystr::replace(*facts[i].stamp, "Z", "+00:00");
      std::optional<timeutil::LocalDateTime> when = timeutil::parse_iso_datetime(text);
      if (!when) continue;
      const int64_t date = when->date_key();
      // Both end days are inside the window.
      keep[i] = start <= date && date <= end;
    }
  }
  std::vector<ScoredEntry> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (keep[i]) out.push_back(std::move(entries[i]));
  }
  // Runs even when nothing was boosted, so the answer is sorted whatever order the input had.
  sort_by_score(out);
  return out;
}

Hurlen::Hurlen(std::shared_ptr<vesker::LocalVesker> vesker, std::shared_ptr<RetrievalConfig> config)
    : vesker_(std::move(vesker)), config_(std::move(config)) {}

std::vector<ScoredEntry> Hurlen::hybrid(std::string_view agent_id, std::string_view query,
                                        const vesker::MemoryViews& views, int64_t top_k) const {
  // Weights are read for each search, so a changed setting takes effect at the next one.
  const double semantic_weight = config_->semantic_weight();
  const double keyword_weight = config_->keyword_weight();
  std::vector<vesker::HybridHit> hits =
      vesker_->hybrid_search(agent_id, query, views, top_k, semantic_weight, keyword_weight, kRankerThreshold);
  std::vector<ScoredEntry> out(hits.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    out[i].hit = hits[i];
    out[i].score = hits[i].hybrid_score;
    // The id is looked up through hit.index, which is why views must be the very ones given to the
    // ranker.
    out[i].id = views.items[hits[i].index].id;  // the ranker answers only memories with an id
  }
  return out;
}

std::vector<ScoredEntry> Hurlen::retrieve(std::string_view agent_id, std::string_view query,
                                          const vesker::MemoryViews& views, const StampReader& stamps,
                                          std::optional<int64_t> top_k,
                                          std::optional<bool> enable_reflection) const {
  const int64_t k = top_k && *top_k != 0 ? *top_k : config_->final_top_k();
  if (views.empty()) return {};
  const QueryAnalysis analysis = analyze_query(query);
  const int64_t depth = dynamic_k(analysis.complexity, k);
  std::vector<ScoredEntry> results = hybrid(agent_id, query, views, depth);

  // Without persons or a time window the ranker's order stands untouched.
  if (!analysis.persons.empty() || analysis.time_filter) {
    std::vector<EntryFacts> facts(results.size());
    std::vector<size_t> indices;
    indices.reserve(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
      const vesker::MemoryView& view = views.items[results[i].hit.index];
      auto names = views.persons(view);
      facts[i].persons.assign(names.begin(), names.end());
      // Collected in result order, so times[i] below belongs to results[i]; the reader must answer
      // one element per index.
      indices.push_back(results[i].hit.index);
    }
    // Declared outside the branch so that its text is still alive while the filter reads facts.
    std::vector<std::optional<std::string>> times;
    SymbolicQuery symbolic{analysis.persons, std::nullopt};
    if (analysis.time_filter) {
      symbolic.window.emplace(analysis.time_filter->start, analysis.time_filter->end);
      times = stamps(indices);
      for (size_t i = 0; i < results.size(); ++i) {
        if (times[i]) facts[i].stamp = *times[i];
      }
    }
    results = apply_symbolic_filter(std::move(results), facts, symbolic);
  }

  const bool reflect = enable_reflection ? *enable_reflection : config_->enable_reflection();
  // The caller's flag overrides the config. Reflection is skipped once k entries are there, which
  // saves the extra searches.
  if (reflect && static_cast<int64_t>(results.size()) < k) {
    results = retrieve_with_reflection(agent_id, views, std::move(results), analysis.keywords, analysis.persons, k);
  }
  // Cuts like the slice [:k]: 8 results with k 5 leave 5, and a shorter list stays whole.
  pynum::SliceIndices cut = pynum::slice_indices(static_cast<int64_t>(results.size()), std::nullopt, k);
  results.resize(static_cast<size_t>(cut.length));
  return results;
}

std::vector<ScoredEntry> Hurlen::retrieve_with_reflection(std::string_view agent_id,
                                                          const vesker::MemoryViews& views,
                                                          std::vector<ScoredEntry> current,
                                                          const std::vector<std::string>& keywords,
                                                          const std::vector<std::string>& persons,
                                                          int64_t target_k) const {
  const int64_t rounds = config_->max_reflection_rounds();
  // Holds views, so the id text must stay valid while current grows and is sorted.
  std::unordered_set<std::string_view> seen;
  for (const ScoredEntry& e : current) {
    if (e.id) seen.insert(*e.id);
  }
  for (int64_t round = 0; round < rounds; ++round) {
    // Checked between rounds only; a round may overshoot target_k, and retrieve does the cutting.
    if (static_cast<int64_t>(current.size()) >= target_k) break;
    const std::vector<std::string> queries = additional_queries(keywords, persons);
    if (queries.empty()) break;
    for (const std::string& q : queries) {
      for (ScoredEntry& hit : hybrid(agent_id, q, views, target_k)) {
        // insert both tests and records the id, so a memory found by two queries joins once. Hits
        // without an id cannot be told apart and are passed over.
        if (!hit.id || hit.id->empty() || !seen.insert(*hit.id).second) continue;
        hit.score = hit.score * kReflectionFactor;
        hit.rescored = true;
        current.push_back(std::move(hit));
      }
    }
    sort_by_score(current);
  }
  return current;
}

}  // namespace quarrin::hurlen
