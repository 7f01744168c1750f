/*
 * Answers a code search over one agent's stored file contexts by blending vector similarity with
 * word matches. search takes a file filter and route-like tokens out of the query, then
 * hybrid_search_chunks embeds the text, brings the agent's cached index and vector packs up to
 * date, picks candidate chunks, scores them, and returns the best with some fields removed. The
 * cache lives in a per-agent slot whose lock covers the refresh; scoring runs on shared pointers
 * taken under that lock. If embedding fails, the search goes on with words alone, except when
 * memory ran out.
 */
#include "code/quenlo/quenlo.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <unordered_set>
#include <utility>

#include "code/quenlo/line_bonus.h"
#include "code/quenlo/query_vocabulary.h"
#include "code/vontar/vector_score.h"
#include "common/agent_folder.h"
#include "common/errors.h"
#include "common/host_sum.h"
#include "common/output.h"
#include "common/paths.h"
#include "common/pynum.h"
#include "common/pystr.h"
#include "common/text_search.h"
#include "common/thread_annotations.h"

namespace quarrin::code {

using namespace quenlo;  // NOLINT: the retriever's own parts
using text::contains;

// What is kept between searches of one agent. index and packs are replaced whole rather than
// changed in place, so a search that copied the pointers under mu can go on reading them after
// letting it go.
struct Quenlo::AgentSlot {
  quarrin::Mutex mu;
  AgentIndexPtr index;                                         // GUARDED_BY(mu)
  uint64_t version = 0;  // the store's version of index's source (0: unknown)  GUARDED_BY(mu)
  std::weak_ptr<const vectors::VectorMap> vectors_source;      // GUARDED_BY(mu)
  // The vectors of each context of index from vectors_source (none while
  // that map is empty).
  std::shared_ptr<const std::vector<PackPtr>> packs;  // GUARDED_BY(mu)
};

namespace {

constexpr std::string_view kDroppedKeys[] = {"hash_id", "embedding_id", "vector", "token_count", "language"};

// round(x, 3): the exact binary value rounded half to even at three places.
// The quick path is exact whenever x * 1000 lies clearly off a tie.
double round3(double x) {
  // For 0.12345 the scaled value is 123.45, its fraction 0.45 is clear of a half, and the result
  // is 0.123. Near ties, large values and non-finite ones go to the slow path, since the
  // multiplication may already have rounded across the tie.
  if (std::isfinite(x) && std::fabs(x) < 1e12) {
    const double y = x * 1000.0;
    const double fl = std::floor(y);
    const double frac = y - fl;
    if (std::fabs(frac - 0.5) > 1e-6) return (frac < 0.5 ? fl : fl + 1.0) / 1000.0;
  }
  return pynum::round_half_even(x, 3);
}

// The share of the vector score in the blend; the rest goes to the keyword score. The caller's
// alpha counts for concept queries, while the other intents listed here fix their own value.
double effective_alpha(QueryIntent intent, double alpha) {
  switch (intent) {
    case QueryIntent::kSymbol: return 0.35;
    case QueryIntent::kUsage: return 0.4;
    case QueryIntent::kBroad: return 0.45;
    case QueryIntent::kLine: return 0.3;
    case QueryIntent::kConcept: return alpha;
  }
  return alpha;
}

// One word to look for. original tells words of the query itself from those added by concept
// expansion or route segments: just the original ones carry idf weight and count towards the
// summary and content shares.
struct Term {
  std::string text;
  uint32_t id = WordInterner::kNone;
  bool original = false;
  uint64_t mask = 0;
  size_t length = 0;  // in code points
  double idf = 0.0;
};

struct Pair {
  std::string text;
  uint64_t mask = 0;
};

json::Value stripped_chunk(const json::Value& chunk) {
  json::Value out = json::Value::object();
  json::Object& fields = out.as_object();
  for (const auto& [key, value] : chunk.as_object()) {
    bool dropped = false;
    for (std::string_view k : kDroppedKeys) dropped = dropped || key == k;
    if (!dropped) fields.set(key, value);
  }
  return out;
}

}  // namespace

json::Value ScoredChunk::to_value() const {
  json::Value out = json::Value::object();
  out.as_object().set("file_path", json::Value(file_path));
  out.as_object().set("chunk", chunk);
  out.as_object().set("score", json::Value(score));
  return out;
}

json::Value CodeSearchResult::to_value() const {
  json::Value out = json::Value::object();
  json::Object& fields = out.as_object();
  fields.set("status", json::Value("search_results"));
  fields.set("query", json::Value(query));
  fields.set("filter", filter ? json::Value(*filter) : json::Value());
  json::Value list = json::Value::array();
  for (const ScoredChunk& hit : results) list.as_array().push_back(hit.to_value());
  fields.set("results", std::move(list));
  fields.set("count", json::Value(static_cast<int64_t>(results.size())));
  return out;
}

// Without a client of its own it uses the one of vesker. The release callback drops an agent's
// slot by folder name, the same key slot_for stores it under.
Quenlo::Quenlo(CodingContextStore& store, Vontar& vesker, std::shared_ptr<embedding::RemoteEmbeddingClient> client)
    : store_(store),
      vesker_(vesker),
      client_(client ? std::move(client) : vesker.embedding_client()),
      release_(store.root_path(), [this](std::string_view folder, agent_release::Scope) { forget_slot(folder); }) {}

Quenlo::~Quenlo() = default;

embedding::VectorPtr Quenlo::embed_query(std::string_view query) const { return client_->embed(query); }

std::shared_ptr<Quenlo::AgentSlot> Quenlo::slot_for(std::string_view agent_id) const {
  const std::string folder = agent_folder_name(agent_id);
  std::lock_guard lock(slots_mu_);
  std::shared_ptr<AgentSlot>& slot = slots_[folder];
  if (!slot) slot = std::make_shared<AgentSlot>();
  return slot;
}

// A search already holding the slot finishes on it, and the next slot_for makes an empty one.
// Locals are destroyed in reverse order, so dropped has to be declared before the lock for a large
// index to be freed after the lock is released.
void Quenlo::forget_slot(std::string_view folder) const {
  std::shared_ptr<AgentSlot> dropped;  // let go outside the lock
  std::lock_guard lock(slots_mu_);
  auto it = slots_.find(std::string(folder));
  if (it == slots_.end()) return;
  dropped = std::move(it->second);
  slots_.erase(it);
}

CodeSearchResult Quenlo::search(std::string_view agent_id, std::string_view query, int64_t top_k, double hybrid_alpha,
                                const std::optional<std::vector<std::string>>& file_paths_filter) const {
  CodeSearchResult result;
  std::string text(query);
  std::vector<std::string> route_tokens;
  for (std::string_view token : pystr::split_views(query)) {
    const std::string_view cleaned = strip_ascii_punctuation(token);
    if (cleaned.empty()) continue;
    const std::string ext = paths::splitext(cleaned).second;
    // The first token with a known extension becomes the filter and ends the loop, so route tokens
    // after it are not gathered. With ".py" known, "fix loader in util.py" gives filter "util.py"
    // and text "fix loader in".
    if (!ext.empty() && file_extensions().contains(pystr::lower(ext))) {
      result.filter = std::string(cleaned);
      text = std::string(pystr::strip(pystr::replace(text, token, "")));
      break;
    }
    if (ext.empty() && cleaned.find('/') != std::string_view::npos) route_tokens.emplace_back(cleaned);
  }
  if (text.empty()) text = "summary overview";
  bool broad = false;
  const std::string lowered = pystr::lower(text);
  for (std::string_view word : pystr::split_views(lowered)) broad = broad || broad_intent_signals().contains(word);
  // A broad query asking for 5 gets 8 and one asking for 10 keeps 10; a request below 5 stays as
  // it is.
  const int64_t count = broad && top_k >= 5 ? std::max<int64_t>(top_k, 8) : top_k;
  result.results = hybrid_search_chunks(agent_id, text, count, hybrid_alpha, result.filter, route_tokens,
                                        file_paths_filter);
  result.query = std::move(text);
  return result;
}

std::vector<ScoredChunk> Quenlo::hybrid_search_chunks(
    std::string_view agent_id, std::string_view query, int64_t top_k, double alpha,
    const std::optional<std::string>& file_filter, const std::vector<std::string>& route_tokens,
    const std::optional<std::vector<std::string>>& file_paths_filter) const {
  (void)store_.get_agent_path(agent_id);  // ValueError for an empty id, before anything else

  // ---- The query side ----
  const QueryIntent intent = detect_query_intent(query);
  std::vector<double> query_vector;
  try {
    embedding::VectorPtr v = embed_query(query);
    if (v) query_vector.assign(v->data().begin(), v->data().end());
  } catch (const std::bad_alloc&) {
    throw;  // our memory, not the service, failed: no keyword-only answer stands in for it
  } catch (const std::exception& e) {
    query_vector.clear();
    log_message(kLogger, LogLevel::kWarning,
                "Embedding generation failed for query '" + std::string(query) + "': " + e.what());
  }
  const WordSet original = query_keywords(query);
  WordSet expanded = expand_concepts(original);
  const std::vector<int64_t> lines = extract_line_numbers(query);
  std::vector<std::string> route_patterns;
  for (const std::string& token : route_tokens) {
    std::string pattern(strip_ascii_punctuation(token));
    for (std::string_view segment : pystr::split_views(pattern, "/")) {
      if (!segment.empty() && !stop_words().contains(segment)) expanded.insert(pystr::lower(segment));
    }
    route_patterns.push_back(std::move(pattern));
  }

  // ---- The agent's chunks and vectors ----
  const std::shared_ptr<AgentSlot> slot = slot_for(agent_id);
  // The lock is not held across the two loads below, so another search may replace the index
  // meanwhile; since is checked against the slot again before the origin list is used.
  uint64_t since = 0;
  {
    std::lock_guard lock(slot->mu);
    since = slot->version;
  }
  // The store says which contexts are unchanged since the version indexed,
  // when it wrote every version since.
  CodingContextStore::VersionedList listed = store_.load_agent_data_since(agent_id, "file_contexts", since);
  const std::shared_ptr<const json::Value> contexts = std::move(listed.value);
  const VectorSnapshot snapshot = vesker_.load_vectors(agent_id);
  AgentIndexPtr index;
  std::shared_ptr<const std::vector<PackPtr>> packs;
  {
    std::lock_guard lock(slot->mu);
    const bool same_map = slot->packs && slot->vectors_source.lock() == snapshot;
    AgentIndexPtr previous = slot->index;
    if (!previous || previous->source.lock() != contexts) {
      // listed.origin gives positions in the list of version since. Were the index from another
      // version, they would attach entries to the wrong contexts, so without a match the chunks
      // are read again.
      const bool linked = previous && since != 0 && slot->version == since && listed.origin;
      slot->index = build_agent_index(contexts, previous.get(), linked ? &*listed.origin : nullptr);
      slot->version = listed.version;
    }
    index = slot->index;
    // Packs run parallel to the index's contexts, so a new index needs a new list even when the
    // vectors are the same. An empty vector map gives an empty list, which is tested for before
    // packs is indexed.
    if (!same_map || index != previous) {
      // Contexts whose chunks and vectors are unchanged keep their packs.
      slot->packs = std::make_shared<const std::vector<PackPtr>>(
          snapshot->empty() ? std::vector<PackPtr>()
                            : pack_vectors(*index, *snapshot, previous.get(), slot->packs.get(), same_map));
      slot->vectors_source = snapshot;
    }
    packs = slot->packs;
  }

  // ---- Candidates ----
  std::optional<std::unordered_set<std::string>> path_filter;
  if (file_paths_filter && !file_paths_filter->empty()) {
    path_filter.emplace();
    for (const std::string& p : *file_paths_filter) path_filter->insert(paths::normalize_path(p));
  }
  const bool use_file_filter = file_filter && !file_filter->empty();
  std::string filter_lower;
  std::string filter_last;
  if (use_file_filter) {
    filter_lower = pystr::lower(pystr::replace(*file_filter, "\\", "/"));
    const size_t slash = filter_lower.rfind('/');
    filter_last = slash == std::string::npos ? filter_lower : filter_lower.substr(slash + 1);
  }
  std::vector<uint32_t> candidates;
  candidates.reserve(index->views.size());
  std::vector<const PackedVectors*> candidate_packs;  // of the candidates' contexts, in order
  for (size_t c = 0; c < index->contexts.size(); ++c) {
    const ContextEntry& ctx = index->contexts[c];
    // This stands before the filters, so a faulty context fails the search even when it would be
    // left out; a fault in the chunk list counts once the context has passed them.
    if (!ctx.error.empty()) throw TypeError(ctx.error);
    if (path_filter && path_filter->count(ctx.normalized) == 0) continue;
    // Either form will do: "lib/util.py" also admits "old/my_util.py", because its last component
    // contains "util.py".
    if (use_file_filter && !contains(ctx.lowered, filter_lower) && !contains(ctx.last_lowered, filter_last)) continue;
    if (!ctx.chunks_error.empty()) throw TypeError(ctx.chunks_error);
    for (size_t i = 0; i < ctx.count; ++i) candidates.push_back(static_cast<uint32_t>(ctx.first + i));
    if (!packs->empty()) candidate_packs.push_back((*packs)[c].get());
  }
  for (uint32_t c : candidates) {
    if (index->hot[c].has_error) throw TypeError(index->views[c]->error);
  }
  const size_t n = candidates.size();
  // With at least one candidate, contexts is known to be a list, which as_array below relies on.
  if (n == 0) return {};

  // ---- Terms, their chunks and document frequencies ----
  std::vector<Term> terms;
  size_t original_count = 0;
  for (const std::string& word : expanded) {
    Term t;
    t.text = word;
    t.id = index->words->find(word);
    t.original = original.count(word) != 0;
    t.mask = substring_mask(word);
    t.length = pystr::length(word);
    original_count += t.original;
    terms.push_back(std::move(t));
  }
  const size_t nt = terms.size();
  // Turns a view's index into its candidate position; -1 marks chunks the filters left out, whose
  // postings are skipped.
  std::vector<int32_t> position(index->views.size(), -1);
  for (size_t i = 0; i < n; ++i) position[candidates[i]] = static_cast<int32_t>(i);
  std::vector<uint8_t> flags(n * nt, 0);
  std::vector<uint8_t> touched(n, 0);  // 1 when the candidate holds some term
  const double total_docs = static_cast<double>(std::max<size_t>(1, n)) + 1.0;
  // idf_total and each idf_sum are the host's sum() of the terms' idf values.
  const host::SumRules idf_rules = host::sum_rules();
  host::HostSum idf_total_sum(idf_rules);
  for (size_t t = 0; t < nt; ++t) {
    size_t df = 0;
    const uint32_t id = terms[t].id;
    const Postings& postings = *index->postings;
    // The interner is shared with later indexes, so an id can lie beyond this index's offsets;
    // such a word is in none of its chunks.
    if (id != WordInterner::kNone && static_cast<size_t>(id) + 1 < postings.offsets.size()) {
      for (uint32_t at = postings.offsets[id]; at < postings.offsets[id + 1]; ++at) {
        const int32_t pos = position[postings.chunk[at]];
        if (pos < 0) continue;
        const uint8_t f = postings.flags[at];
        flags[static_cast<size_t>(pos) * nt + t] = f;
        touched[static_cast<size_t>(pos)] = 1;
        if (terms[t].original && (f & kInBag)) ++df;
      }
    }
    // With 9 candidates, a word held by 4 gets ln(10 / 5) + 1, about 1.69, and one held by all
    // gets 1, so an original term's idf is at least 1. Expanded terms keep df 0 and their idf goes
    // unused.
    terms[t].idf = std::log(total_docs / (static_cast<double>(df) + 1.0)) + 1.0;
    if (terms[t].original) idf_total_sum.add(terms[t].idf);
  }
  double idf_total = idf_total_sum.value();
  // The total is 0 when there is no original term; 1 avoids dividing 0 by 0.
  if (idf_total == 0.0) idf_total = 1.0;

  // A type mention matches a chunk type equal to it, as written or with
  // every trailing "s" removed: the ids of those forms (a form no chunk
  // holds has none).
  std::vector<uint32_t> type_ids;
  for (size_t t = 0; t < nt; ++t) {
    if (!type_query_words().contains(terms[t].text)) continue;
    // Both forms are needed: "functions" becomes "function", but "class" becomes "clas" and can
    // match just as written.
    for (std::string_view form : {pystr::rstrip(terms[t].text, "s"), std::string_view(terms[t].text)}) {
      const uint32_t id = index->words->find(form);
      if (id != WordInterner::kNone) type_ids.push_back(id);
    }
  }
  std::vector<Pair> pairs;
  {
    std::vector<std::string> words;
    const std::string lowered = pystr::lower(query);
    for (std::string_view w : pystr::split_views(lowered)) {
      // Dropping stop words before pairing makes "load the config" yield "load config", if "the"
      // is one.
      if (!stop_words().contains(w)) words.emplace_back(w);
    }
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      Pair p;
      p.text = words[i] + " " + words[i + 1];
      p.mask = substring_mask(p.text);
      pairs.push_back(std::move(p));
    }
  }

  // ---- Vector similarity: one kernel call outside every lock ----
  std::vector<double> vec(n, 0.0);
  const bool query_nonzero =
      std::any_of(query_vector.begin(), query_vector.end(), [](double x) { return x != 0.0; });
  if (query_nonzero && !snapshot->empty()) {
    vec_scores(query_vector, candidate_packs, vec);
  }

  // ---- Signals, blend and keep ----
  const double ea = effective_alpha(intent, alpha);
  const double one_minus = 1.0 - ea;
  const json::Array& ctx_list = contexts->as_array();
  // origin holds positions in the parse the index was built from. The refresh above made that
  // parse the same as contexts, and this pointer keeps it alive while the references are used.
  auto chunk_at = [&](uint32_t flat) -> const json::Value& {
    const auto [ci, k] = index->origin[flat];
    return ctx_list[ci].as_object().find("chunks")->as_array()[k];
  };
  struct Hit {
    uint32_t position;
    double rounded;
  };
  std::vector<Hit> hits;
  hits.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const HotFields& hot = index->hot[candidates[i]];
    const std::string_view name(index->names.data() + hot.name_offset, hot.name_length);
    const std::string_view summary(index->summaries.data() + hot.summary_offset, hot.summary_length);
    const ChunkView* view_ptr = nullptr;  // touched only when a signal needs more than the hot fields
    auto view = [&]() -> const ChunkView& {
      if (view_ptr == nullptr) view_ptr = index->views[candidates[i]].get();
      return *view_ptr;
    };
    const uint8_t* f = flags.data() + i * nt;
    double kw = 0.0;
    if (nt > 0) {
      host::HostSum idf_sum(idf_rules);
      size_t expanded_only = 0;
      bool overlap = false;
      size_t in_summary = 0;
      size_t in_content = 0;
      double name_boost = 0.0;
      bool whole_name = false;
      // The name and its parts have postings of their own, so an untouched candidate cannot match
      // either of those better signals.
      for (size_t t = 0; t < nt && !touched[i]; ++t) {
        // A candidate holding no term can only earn the substring share of
        // the name signal.
        const Term& term = terms[t];
        if (name_boost < 0.4 && term.text.size() <= hot.name_length && (term.mask & ~hot.name_mask) == 0 &&
            contains(name, term.text)) {
          name_boost = 0.4;
        }
      }
      for (size_t t = 0; t < nt && touched[i]; ++t) {
        const Term& term = terms[t];
        if (f[t] & kInWideBag) {
          overlap = true;
          if (term.original) {
            idf_sum.add(term.idf);
          } else {
            ++expanded_only;
          }
        }
        if (term.original) {
          in_summary += (f[t] & kInSummary) != 0;
          in_content += (f[t] & kInContent) != 0;
        }
        // This has to follow the counts above, which need each term even after the name signal has
        // reached its top value.
        if (whole_name) continue;
        if (term.id != WordInterner::kNone && term.id == hot.name_id) {
          whole_name = true;
          name_boost = 0.8;
        } else if (f[t] & kInNameParts) {
          name_boost = std::max(name_boost, 0.5);
        } else if (name_boost < 0.4 && term.text.size() <= hot.name_length && (term.mask & ~hot.name_mask) == 0 &&
                   contains(name, term.text)) {
          name_boost = std::max(name_boost, 0.4);
        }
      }
      // Half of the idf weight and two expanded terms give 0.5 * 0.7 + 0.6 * 0.1 = 0.41.
      const double base =
          overlap ? std::min(1.0, (idf_sum.value() / idf_total) * 0.7 + (0.3 * static_cast<double>(expanded_only)) * 0.1)
                  : 0.0;
      // orig may be 0, but then both counts are 0 as well and neither division is made.
      const double orig = static_cast<double>(original_count);
      const double summary_boost = in_summary ? (static_cast<double>(in_summary) / orig) * 0.4 : 0.0;
      const double content_boost =
          hot.has_content && in_content ? std::min((static_cast<double>(in_content) / orig) * 0.35, 0.35) : 0.0;
      double route_boost = 0.0;
      if (!route_patterns.empty()) {
        const json::Value& chunk = chunk_at(candidates[i]);
        const std::string content = pystr::lower(chunk_text_field(chunk, "content"));
        for (const std::string& rp : route_patterns) {
          if (contains(content, rp) || contains(summary, rp)) {
            route_boost = 0.6;
            break;
          }
        }
      }
      double type_boost = 0.0;
      if (hot.has_type && std::find(type_ids.begin(), type_ids.end(), hot.type_id) != type_ids.end()) {
        type_boost = 0.2;
      }
      double relationship_boost = 0.0;
      if (hot.has_parent) {
        for (const Term& term : terms) {
          // The mask covers the whole name, which is still a valid test because the parent is a
          // prefix of it. Under the name "parser.load", "pars" earns the boost, while "par" is too
          // short and "load" lies outside the parent.
          if ((term.id != WordInterner::kNone && term.id == hot.parent_id) ||
              (term.length >= 4 && term.text.size() <= hot.name_length && (term.mask & ~hot.name_mask) == 0 &&
               contains(name.substr(0, hot.parent_length), term.text))) {
            relationship_boost = 0.3;
            break;
          }
        }
      }
      double bigram_boost = 0.0;
      for (const Pair& p : pairs) {
        if ((p.mask & ~hot.summary_mask) == 0 && contains(summary, p.text)) {
          bigram_boost = 0.25;
          break;
        }
      }
      kw = std::min(1.0, base + name_boost + summary_boost + content_boost + route_boost + type_boost +
                             relationship_boost + bigram_boost);
    }
    // Added outside the blend, so it is neither weighted nor capped and can lift a score above 1.
    // The view is read here, and a non-numeric line raises, just when the query names lines.
    const double line = lines.empty() ? 0.0 : line_bonus(view().start_line, view().end_line, lines);
    const double final_score = (vec[i] * ea + kw * one_minus) + line;
    // The threshold takes the unrounded score, while ranking uses the rounded one, so scores equal
    // to three places count as ties.
    if (final_score > 0.01) hits.push_back(Hit{static_cast<uint32_t>(i), round3(final_score)});
  }

  // ---- Rank and cut: hits[:top_k] of the stable sort, best first ----
  const pynum::SliceIndices cut = pynum::slice_indices(static_cast<int64_t>(hits.size()), std::nullopt, top_k);
  const size_t keep = static_cast<size_t>(cut.length);
  auto better = [](const Hit& a, const Hit& b) {
    // partial_sort is not stable, so stored order is made the explicit tie-break.
    return a.rounded > b.rounded || (a.rounded == b.rounded && a.position < b.position);
  };
  std::partial_sort(hits.begin(), hits.begin() + static_cast<ptrdiff_t>(keep), hits.end(), better);
  std::vector<ScoredChunk> out;
  out.reserve(keep);
  for (size_t k = 0; k < keep; ++k) {
    const uint32_t flat = candidates[hits[k].position];
    ScoredChunk hit;
    hit.file_path = index->contexts[index->origin[flat].first].file_path;
    hit.chunk = stripped_chunk(chunk_at(flat));
    hit.score = hits[k].rounded;
    out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace quarrin::code
