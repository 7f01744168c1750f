/*
 * Finds which stored chunks import a module without lower-casing them again for each search.
 * Building a view scans a parse once, keeps the lowered text of chunks that can match plus markers
 * for malformed values, and indexes the three-byte sequences of those texts. A search intersects
 * nothing: it takes the shortest position list among the needle's sequences and verifies each
 * entry in it. Entries stay in context and chunk order throughout, and both the first-hit rule and
 * the error rule depend on that order.
 */
#include "code/corvane/importer_view.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "common/errors.h"
#include "common/pystr.h"
#include "common/record.h"
#include "common/text_search.h"

namespace quarrin::code {

namespace fc = format::ctx;
namespace fk = format::chunk;

namespace {

using text::contains;

// The trailing space is part of the test: "import" directly followed by a line break does not
// qualify a chunk.
constexpr std::string_view kImportWord = "import ";

constexpr size_t kGram = 3;

// Packs three bytes into one key, first byte highest: "imp" gives 0x696D70. The casts to unsigned
// char keep bytes above 0x7F from sign-extending over the others. The caller guarantees that i + 2
// is inside the text.
uint32_t gram_at(std::string_view text, size_t i) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[i + 2]));
}

// The statement is the chunk's whole content, stripped but in its original case, not just the
// import line.
json::Value importer_record(const json::Value& context, const json::Value& chunk) {
  json::Value rec = record::new_map();
  record::set(rec, "file_path", record::get_or(context, fc::kFilePath, json::Value(std::string())));
  record::set(rec, "import_statement",
              json::Value(std::string(pystr::strip(record::text_or(chunk, fk::kContent, "")))));
  record::set(rec, "line", record::get_or(chunk, fk::kStartLine, json::Value(int64_t{0})));
  return rec;
}

// Positions are used unchecked, so contexts must be the very parse the view was built from, and
// entry must not be an error marker.
const json::Value& chunk_of(const json::Array& contexts, const ImporterView::Chunk& entry) {
  return record::list_or_empty(contexts[entry.context], fc::kChunks).as_array()[entry.chunk];
}

}  // namespace

std::shared_ptr<const ImporterView> ImporterView::build(const std::shared_ptr<const json::Value>& contexts) {
  auto view = std::make_shared<ImporterView>();
  view->source = contexts;
  const json::Array& list = contexts->as_array();
  for (size_t c = 0; c < list.size(); ++c) {
    const auto context_at = static_cast<uint32_t>(c);
    const json::Value* chunks = nullptr;
    try {
      chunks = &record::list_or_empty(list[c], fc::kChunks);
    } catch (const TypeError& e) {
      // The chunks value itself is unusable, so one marker stands for the whole context and the
      // build goes on with the next one.
      view->chunks.push_back({context_at, 0, {}, e.what()});
      continue;
    }
    const json::Array& items = chunks->as_array();
    for (size_t k = 0; k < items.size(); ++k) {
      std::string_view content;
      try {
        content = record::text_or(items[k], fk::kContent, "");
      } catch (const TypeError& e) {
        view->chunks.push_back({context_at, static_cast<uint32_t>(k), {}, e.what()});
        break;  // a scan raises here, so nothing after it matters
      }
      std::string lowered = pystr::lower(content);
      if (!contains(lowered, kImportWord)) continue;
      view->chunks.push_back({context_at, static_cast<uint32_t>(k), std::move(lowered), {}});
    }
  }
  for (size_t at = 0; at < view->chunks.size(); ++at) {
    const ImporterView::Chunk& entry = view->chunks[at];
    if (!entry.error.empty()) {
      view->errors.push_back(static_cast<uint32_t>(at));
      continue;
    }
    for (size_t i = 0; i + kGram <= entry.lowered.size(); ++i) {
      std::vector<uint32_t>& list = view->trigrams[gram_at(entry.lowered, i)];
      // Entries are visited in ascending order, so looking at the last element is enough to avoid
      // duplicates: "aaaa" holds "aaa" twice but is listed once.
      if (list.empty() || list.back() != at) list.push_back(static_cast<uint32_t>(at));
    }
  }
  return view;
}

std::vector<uint32_t> ImporterView::holding(std::string_view needle) const {
  std::vector<uint32_t> out;
  const std::vector<uint32_t>* rarest = nullptr;
  for (size_t i = 0; i + kGram <= needle.size(); ++i) {
    auto it = trigrams.find(gram_at(needle, i));
    // A sequence that no entry holds rules out the whole needle.
    if (it == trigrams.end()) return out;
    if (rarest == nullptr || it->second.size() < rarest->size()) rarest = &it->second;
  }
  if (rarest == nullptr) return out;
  for (uint32_t at : *rarest) {
    // Sharing the rarest sequence does not prove that the entry holds the whole needle, so the
    // text is searched as well.
    if (contains(chunks[at].lowered, needle)) out.push_back(at);
  }
  return out;
}

json::Value importers_in(const json::Array& contexts, const ImporterView& view, std::string_view module_lower,
                         std::string_view basename_lower) {
  json::Value records = record::new_list();
  const size_t n = view.chunks.size();
  if (module_lower.size() < kGram || basename_lower.size() < kGram) {
    // Too short to filter by: every entry is looked at.
    for (size_t i = 0; i < n; ++i) {
      const ImporterView::Chunk& entry = view.chunks[i];
      if (!entry.error.empty()) throw TypeError(entry.error);
      if (!contains(entry.lowered, module_lower) && !contains(entry.lowered, basename_lower)) continue;
      records.push_back(importer_record(contexts[entry.context], chunk_of(contexts, entry)));
      // The search ends in this context at its first hit.
      while (i + 1 < n && view.chunks[i + 1].context == entry.context) ++i;
    }
    return records;
  }
  std::vector<uint32_t> hits = view.holding(module_lower);
  if (basename_lower != module_lower) {
    std::vector<uint32_t> more = view.holding(basename_lower);
    std::vector<uint32_t> both;
    // Both inputs are ascending, as set_union requires; an entry that holds both needles comes out
    // once.
    std::set_union(hits.begin(), hits.end(), more.begin(), more.end(), std::back_inserter(both));
    hits = std::move(both);
  }
  // A marker is reached unless its context has a hit before it.
  size_t next_hit = 0;
  for (uint32_t marker : view.errors) {
    while (next_hit < hits.size() && hits[next_hit] < marker) ++next_hit;
    const uint32_t context = view.chunks[marker].context;
    // hits[next_hit - 1] is the last hit before the marker. If entry 4 is a hit and entry 5 a
    // marker of the same context, a scan would have stopped at 4, so the marker stays silent. A
    // hit in an earlier context does not silence it.
    bool answered = next_hit > 0 && view.chunks[hits[next_hit - 1]].context == context;
    if (!answered) throw TypeError(view.chunks[marker].error);
  }
  long last_context = -1;
  for (uint32_t at : hits) {
    const ImporterView::Chunk& entry = view.chunks[at];
    // Hits of one context are adjacent, so comparing with the previous one keeps just the first.
    // Starting at -1 lets context 0 through.
    if (static_cast<long>(entry.context) == last_context) continue;
    last_context = entry.context;
    records.push_back(importer_record(contexts[entry.context], chunk_of(contexts, entry)));
  }
  return records;
}

}  // namespace quarrin::code
