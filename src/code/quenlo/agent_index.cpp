#include "code/quenlo/agent_index.h"

#include "common/errors.h"
#include "common/paths.h"
#include "common/pystr.h"

namespace quarrin::code::quenlo {

namespace {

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

// The chunks of a context as the host iterates them.
const json::Array* chunks_of(const json::Value& ctx, std::string& error) {
  static const json::Array kNone;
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

}  // namespace

AgentIndexPtr build_agent_index(const std::shared_ptr<const json::Value>& contexts, const AgentIndex* previous,
                                WordInterner& interner) {
  auto index = std::make_shared<AgentIndex>();
  index->source = contexts;
  if (contexts->is_null()) return index;
  if (!contexts->is_array()) {
    throw TypeError(std::string("file contexts must be a list, not ") + contexts->kind_name());
  }
  std::unordered_map<uint64_t, ChunkViewPtr> reusable;
  if (previous != nullptr) {
    reusable.reserve(previous->views.size());
    for (const ChunkViewPtr& v : previous->views) reusable.emplace(v->fingerprint, v);
  }
  const json::Array& list = contexts->as_array();
  for (size_t ci = 0; ci < list.size(); ++ci) {
    const json::Value& ctx = list[ci];
    ContextEntry entry = describe_context(ctx);
    entry.first = index->views.size();
    if (entry.error.empty()) {
      const json::Array& chunks = *chunks_of(ctx, entry.chunks_error);
      for (size_t k = 0; k < chunks.size(); ++k) {
        const json::Value& chunk = chunks[k];
        index->origin.emplace_back(static_cast<uint32_t>(ci), static_cast<uint32_t>(k));
        const uint64_t fp = chunk_fingerprint(chunk);
        auto it = reusable.find(fp);
        index->views.push_back(it != reusable.end() ? it->second : derive_chunk_view(chunk, fp, interner));
      }
    }
    entry.count = index->views.size() - entry.first;
    index->contexts.push_back(std::move(entry));
  }

  // Postings by counting sort over the word ids.
  uint32_t max_id = 0;
  size_t total = 0;
  for (const ChunkViewPtr& v : index->views) {
    for (const auto& [id, f] : v->words) max_id = std::max(max_id, id);
    total += v->words.size();
  }
  index->offsets.assign(index->views.empty() ? 1 : static_cast<size_t>(max_id) + 2, 0);
  for (const ChunkViewPtr& v : index->views) {
    for (const auto& [id, f] : v->words) ++index->offsets[id + 1];
  }
  for (size_t i = 1; i < index->offsets.size(); ++i) index->offsets[i] += index->offsets[i - 1];
  index->posting_chunk.resize(total);
  index->posting_flags.resize(total);
  std::vector<uint32_t> fill(index->offsets.begin(), index->offsets.end() - 1);
  for (size_t c = 0; c < index->views.size(); ++c) {
    for (const auto& [id, f] : index->views[c]->words) {
      const uint32_t at = fill[id]++;
      index->posting_chunk[at] = static_cast<uint32_t>(c);
      index->posting_flags[at] = f;
    }
  }
  return index;
}

std::vector<const vectors::StoredVector*> gather_vectors(const AgentIndex& index, const vectors::VectorMap& map) {
  std::vector<const vectors::StoredVector*> out(index.views.size(), nullptr);
  if (map.empty()) return out;
  for (size_t i = 0; i < index.views.size(); ++i) {
    const std::string& key = index.views[i]->vector_key;
    if (key.empty()) continue;
    auto it = map.find(key);
    if (it != map.end()) out[i] = it->second.get();
  }
  return out;
}

}  // namespace quarrin::code::quenlo
