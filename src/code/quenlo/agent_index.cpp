#include "code/quenlo/agent_index.h"

#include <algorithm>

#include "common/errors.h"
#include "common/lazy_value.h"
#include "common/paths.h"
#include "common/pystr.h"

namespace quarrin::code::quenlo {

namespace {

// Words an interner may hold beyond twice those its index's views hold
// before the next index starts a fresh one: a rebuild of every view then
// comes only after at least as many new words as the agent's chunks hold.
constexpr size_t kSpareWords = 1024;

ContextEntry describe_context(const json::Value& ctx) {
  ContextEntry entry;
  if (!ctx.is_object()) {
    entry.error = std::string("file context must be dict, not ") + ctx.kind_name();
    return entry;
  }
  const json::Value* path = ctx.as_object().find("file_path");
  if (path != nullptr && !path->is_string()) {
    entry.error = std::string("file context path must be str, not ") + path->kind_name();
    return entry;
  }
  if (path != nullptr) entry.file_path = path->as_string();
  entry.normalized = paths::normalize_path(entry.file_path);
  entry.lowered = pystr::lower(entry.file_path);
  const size_t slash = entry.lowered.rfind('/');
  entry.last_lowered = slash == std::string::npos ? entry.lowered : entry.lowered.substr(slash + 1);
  return entry;
}

const json::Array kNone;

// The chunks of a context as the host iterates them.
const json::Array* chunks_of(const json::Value& ctx, std::string& error) {
  const json::Value* chunks = ctx.as_object().find("chunks");
  if (chunks == nullptr) return &kNone;
  if (chunks->is_array()) return &chunks->as_array();
  const bool empty_iterable = (chunks->is_string() && chunks->as_string().empty()) ||
                              (chunks->is_object() && chunks->as_object().empty());
  if (empty_iterable) return &kNone;
  if (chunks->is_string() || chunks->is_object()) {
    error = "chunk must be dict, not str";
  } else {
    error = std::string("'") + chunks->kind_name() + "' object is not iterable";
  }
  return &kNone;
}

// Postings of every view by counting sort over the word ids.
std::shared_ptr<const Postings> full_postings(const std::vector<ChunkViewPtr>& views) {
  auto out = std::make_shared<Postings>();
  uint32_t max_id = 0;
  size_t total = 0;
  for (const ChunkViewPtr& v : views) {
    for (const auto& [id, f] : v->words) max_id = std::max(max_id, id);
    total += v->words.size();
  }
  out->offsets.assign(views.empty() ? 1 : static_cast<size_t>(max_id) + 2, 0);
  for (const ChunkViewPtr& v : views) {
    for (const auto& [id, f] : v->words) ++out->offsets[id + 1];
  }
  for (size_t i = 1; i < out->offsets.size(); ++i) out->offsets[i] += out->offsets[i - 1];
  out->chunk.resize(total);
  out->flags.resize(total);
  std::vector<uint32_t> fill(out->offsets.begin(), out->offsets.end() - 1);
  for (size_t c = 0; c < views.size(); ++c) {
    for (const auto& [id, f] : views[c]->words) {
      const uint32_t at = fill[id]++;
      out->chunk[at] = static_cast<uint32_t>(c);
      out->flags[at] = f;
    }
  }
  return out;
}

// The postings of `index`, patched from the previous index's when only a
// middle run of views changed (one file stored again, say): the entries of
// the unchanged views are copied in order, those of the new ones added.
std::shared_ptr<const Postings> build_postings(AgentIndex& index, const AgentIndex* previous) {
  const std::vector<ChunkViewPtr>& now = index.views;
  if (previous == nullptr || !previous->postings) return full_postings(now);
  const std::vector<ChunkViewPtr>& was = previous->views;
  size_t p = 0;
  while (p < was.size() && p < now.size() && was[p] == now[p]) ++p;
  size_t q = 0;
  while (q < was.size() - p && q < now.size() - p && was[was.size() - 1 - q] == now[now.size() - 1 - q]) ++q;
  const size_t old_end = was.size() - q;
  const size_t new_end = now.size() - q;
  if (old_end == p && new_end == p) return previous->postings;  // the same views in the same order
  if ((old_end - p) + (new_end - p) > now.size() / 2) return full_postings(now);

  const Postings& old = *previous->postings;
  const size_t old_words = old.offsets.size() - 1;
  uint32_t max_id = old_words == 0 ? 0 : static_cast<uint32_t>(old_words - 1);
  for (size_t c = p; c < new_end; ++c) {
    for (const auto& [id, f] : now[c]->words) max_id = std::max(max_id, id);
  }
  auto out = std::make_shared<Postings>();
  out->offsets.assign(static_cast<size_t>(max_id) + 2, 0);
  for (size_t w = 0; w < old_words; ++w) {
    uint32_t kept = 0;
    for (uint32_t at = old.offsets[w]; at < old.offsets[w + 1]; ++at) {
      const uint32_t c = old.chunk[at];
      kept += c < p || c >= old_end;
    }
    out->offsets[w + 1] = kept;
  }
  for (size_t c = p; c < new_end; ++c) {
    for (const auto& [id, f] : now[c]->words) ++out->offsets[id + 1];
  }
  for (size_t i = 1; i < out->offsets.size(); ++i) out->offsets[i] += out->offsets[i - 1];
  out->chunk.resize(out->offsets.back());
  out->flags.resize(out->offsets.back());
  std::vector<uint32_t> fill(out->offsets.begin(), out->offsets.end() - 1);
  // Each word's entries stay in ascending chunk order: the prefix's, the
  // middle's, then the suffix's (shifted).
  for (size_t w = 0; w < old_words; ++w) {
    for (uint32_t at = old.offsets[w]; at < old.offsets[w + 1] && old.chunk[at] < p; ++at) {
      out->chunk[fill[w]] = old.chunk[at];
      out->flags[fill[w]++] = old.flags[at];
    }
  }
  for (size_t c = p; c < new_end; ++c) {
    for (const auto& [id, f] : now[c]->words) {
      out->chunk[fill[id]] = static_cast<uint32_t>(c);
      out->flags[fill[id]++] = f;
    }
  }
  const int64_t shift = static_cast<int64_t>(new_end) - static_cast<int64_t>(old_end);
  for (size_t w = 0; w < old_words; ++w) {
    for (uint32_t at = old.offsets[w]; at < old.offsets[w + 1]; ++at) {
      if (old.chunk[at] < old_end) continue;
      out->chunk[fill[w]] = static_cast<uint32_t>(static_cast<int64_t>(old.chunk[at]) + shift);
      out->flags[fill[w]++] = old.flags[at];
    }
  }
  return out;
}

}  // namespace

AgentIndexPtr build_agent_index(const std::shared_ptr<const json::Value>& contexts, const AgentIndex* previous,
                                const std::vector<long>* kept) {
  // An interner that outgrew the words its views hold starts afresh, with
  // nothing taken from `previous` (its ids belong to the old interner).
  if (previous != nullptr && previous->words->size() > kSpareWords + 2 * previous->words_in_use) previous = nullptr;
  auto index = std::make_shared<AgentIndex>();
  index->source = contexts;
  index->words = previous != nullptr ? previous->words : std::make_shared<WordInterner>();
  WordInterner& interner = *index->words;
  if (contexts->is_null()) return index;
  if (!contexts->is_array()) {
    throw TypeError(std::string("file contexts must be a list, not ") + contexts->kind_name());
  }
  // First every chunk's place, then its view. A context the store kept
  // unchanged takes its previous entry and views as they are. Elsewhere a
  // chunk's fingerprint picks its view: the previous index's at the same
  // place from either end when the fingerprint agrees (the usual case after
  // one file changed, when the store cannot say), else a previous view with
  // that fingerprint, else a fresh one.
  struct Slot {
    const json::Value* chunk;  // null where the view is taken as it was
    uint64_t fingerprint;
  };
  std::vector<Slot> slots;
  std::vector<int64_t> was_at;  // the view's position in previous, or -1
  const json::Array& list = contexts->as_array();
  const bool linked = previous != nullptr && kept != nullptr && kept->size() == list.size();
  for (size_t ci = 0; ci < list.size(); ++ci) {
    const long from = linked ? (*kept)[ci] : -1;
    if (from >= 0 && static_cast<size_t>(from) < previous->contexts.size()) {
      ContextEntry entry = previous->contexts[static_cast<size_t>(from)];
      const size_t first = entry.first;
      entry.first = slots.size();
      for (size_t k = 0; k < entry.count; ++k) {
        index->origin.emplace_back(static_cast<uint32_t>(ci), static_cast<uint32_t>(k));
        slots.push_back(Slot{nullptr, 0});
        was_at.push_back(static_cast<int64_t>(first + k));
      }
      index->contexts.push_back(std::move(entry));
      continue;
    }
    const json::Value& ctx = list[ci];
    ContextEntry entry = describe_context(ctx);
    entry.first = slots.size();
    if (entry.error.empty()) {
      const json::Array& chunks = *chunks_of(ctx, entry.chunks_error);
      for (size_t k = 0; k < chunks.size(); ++k) {
        index->origin.emplace_back(static_cast<uint32_t>(ci), static_cast<uint32_t>(k));
        slots.push_back(Slot{&chunks[k], chunk_fingerprint(chunks[k])});
        was_at.push_back(-1);
      }
    }
    entry.count = slots.size() - entry.first;
    index->contexts.push_back(std::move(entry));
  }
  const size_t n = slots.size();
  index->views.resize(n);
  if (previous != nullptr && !linked) {
    const std::vector<ChunkViewPtr>& was = previous->views;
    size_t front = 0;
    while (front < n && front < was.size() && was[front]->fingerprint == slots[front].fingerprint) {
      was_at[front] = static_cast<int64_t>(front);
      ++front;
    }
    size_t back = 0;
    while (back < n - front && back < was.size() - front &&
           was[was.size() - 1 - back]->fingerprint == slots[n - 1 - back].fingerprint) {
      was_at[n - 1 - back] = static_cast<int64_t>(was.size() - 1 - back);
      ++back;
    }
  }
  std::unordered_map<uint64_t, ChunkViewPtr> reusable;  // previous views not taken in place
  bool all_placed = true;
  for (size_t i = 0; i < n && all_placed; ++i) all_placed = was_at[i] >= 0;
  if (previous != nullptr && !all_placed) {
    std::vector<bool> placed(previous->views.size(), false);
    for (int64_t at : was_at) {
      if (at >= 0) placed[static_cast<size_t>(at)] = true;
    }
    for (size_t j = 0; j < placed.size(); ++j) {
      if (!placed[j]) reusable.emplace(previous->views[j]->fingerprint, previous->views[j]);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (was_at[i] >= 0) {
      index->views[i] = previous->views[static_cast<size_t>(was_at[i])];
      continue;
    }
    auto it = reusable.find(slots[i].fingerprint);
    index->views[i] =
        it != reusable.end() ? it->second : derive_chunk_view(*slots[i].chunk, slots[i].fingerprint, interner);
  }

  // Hot fields and texts: copied in runs where the views are previous ones
  // in order, taken from the views elsewhere.
  index->hot.resize(n);
  auto copy_run = [&](size_t from, size_t to, size_t count) {
    const HotFields& first = previous->hot[from];
    const HotFields& last = previous->hot[from + count - 1];
    const size_t name_end = last.name_offset + last.name_length;
    const size_t summary_end = last.summary_offset + last.summary_length;
    const size_t name_at = index->names.size();
    const size_t summary_at = index->summaries.size();
    index->names.append(previous->names, first.name_offset, name_end - first.name_offset);
    index->summaries.append(previous->summaries, first.summary_offset, summary_end - first.summary_offset);
    for (size_t k = 0; k < count; ++k) {
      HotFields h = previous->hot[from + k];
      h.name_offset = h.name_offset - first.name_offset + name_at;
      h.summary_offset = h.summary_offset - first.summary_offset + summary_at;
      index->hot[to + k] = h;
    }
  };
  for (size_t i = 0; i < n;) {
    if (was_at[i] >= 0) {
      size_t j = i + 1;
      while (j < n && was_at[j] == was_at[j - 1] + 1) ++j;
      copy_run(static_cast<size_t>(was_at[i]), i, j - i);
      i = j;
      continue;
    }
    const ChunkView& v = *index->views[i];
    HotFields& h = index->hot[i];
    h.name_mask = v.name_mask;
    h.summary_mask = v.summary_mask;
    h.name_offset = index->names.size();
    h.name_length = static_cast<uint32_t>(v.name.size());
    index->names += v.name;
    h.summary_offset = index->summaries.size();
    h.summary_length = v.summary.size();
    index->summaries += v.summary;
    h.name_id = v.name_id;
    h.parent_id = v.parent_id;
    h.type_id = v.type_id;
    h.has_error = !v.error.empty();
    h.has_content = v.has_content;
    h.has_parent = v.parent_class.has_value();
    h.parent_length = h.has_parent ? static_cast<uint32_t>(v.parent_class->size()) : 0;
    h.has_type = !v.type.empty();
    ++i;
  }

  index->postings = build_postings(*index, previous);
  // The words in postings, and the name, parent and type of each view.
  const std::vector<uint32_t>& offsets = index->postings->offsets;
  for (size_t w = 0; w + 1 < offsets.size(); ++w) index->words_in_use += offsets[w + 1] != offsets[w];
  index->words_in_use += 3 * n;
  return index;
}

std::vector<PackPtr> pack_vectors(const AgentIndex& index, const vectors::VectorMap& map, const AgentIndex* previous,
                                  const std::vector<PackPtr>* previous_packs, bool same_map) {
  static constinit LazyValue<const PackPtr> empty;  // never destroyed: used until exit
  const PackPtr& kEmpty =
      empty.get([] { return std::make_shared<const PackedVectors>(std::vector<vectors::StoredVectorPtr>{}); });
  std::vector<PackPtr> out(index.contexts.size(), kEmpty);
  // The previous contexts by their first view: views are shared between
  // indexes only while their chunks are unchanged.
  std::unordered_map<const ChunkView*, size_t> earlier;
  if (previous != nullptr && previous_packs != nullptr && previous_packs->size() == previous->contexts.size()) {
    for (size_t c = 0; c < previous->contexts.size(); ++c) {
      if (previous->contexts[c].count != 0) earlier.emplace(previous->views[previous->contexts[c].first].get(), c);
    }
  }
  std::vector<vectors::StoredVectorPtr> found;
  for (size_t c = 0; c < index.contexts.size(); ++c) {
    const ContextEntry& ctx = index.contexts[c];
    if (ctx.count == 0) continue;
    const PackedVectors* kept = nullptr;
    auto it = earlier.find(index.views[ctx.first].get());
    if (it != earlier.end()) {
      const ContextEntry& was = previous->contexts[it->second];
      bool same_views = was.count == ctx.count;
      for (size_t i = 0; same_views && i < ctx.count; ++i) {
        same_views = previous->views[was.first + i] == index.views[ctx.first + i];
      }
      if (same_views) kept = (*previous_packs)[it->second].get();
      if (same_views && same_map) {
        out[c] = (*previous_packs)[it->second];
        continue;
      }
    }
    found.assign(ctx.count, nullptr);
    for (size_t i = 0; i < ctx.count; ++i) {
      const std::string& key = index.views[ctx.first + i]->vector_key;
      if (key.empty()) continue;
      auto hit = map.find(key);
      if (hit != map.end()) found[i] = hit->second;
    }
    if (kept != nullptr && kept->sources() == found) {
      out[c] = (*previous_packs)[it->second];
    } else {
      out[c] = std::make_shared<const PackedVectors>(found);
    }
  }
  return out;
}

}  // namespace quarrin::code::quenlo
