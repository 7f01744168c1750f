/*
 * Files the place of each call under every dotted prefix of its target, and keeps a few of these
 * indexes for reuse within the process. CallIndex::for_parse first looks for an index made from
 * the very same parse object, and otherwise builds one and stores it. Once it is returned,
 * reaching and error_of only read from it.
 */
#include "code/tamsel/call_index.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "common/after_fork.h"
#include "common/errors.h"
#include "common/lazy_value.h"
#include "common/record.h"

namespace quarrin::code {

namespace {

constexpr size_t kKept = 8;

struct Kept {
  std::weak_ptr<const json::Value> source;
  std::shared_ptr<const CallIndex> index;
};

// The indexes kept for the latest parses; a forked child starts with none.
using KeptList = after_fork::PerProcess<std::vector<Kept>>;
KeptList& kept() {
  static constinit LazyValue<KeptList> list;  // never destroyed: used until exit
  return list.get([] { return KeptList(); });
}

// Look-ups that find nothing return references, so they need empty objects that outlive the call.
const std::vector<CallIndex::Site> kNoSites;
const std::string kNoError;

}  // namespace

std::shared_ptr<const CallIndex> CallIndex::for_parse(const std::shared_ptr<const json::Value>& parse) {
  KeptList& list = kept();
  {
    std::lock_guard<std::mutex> guard(list.mu());
    for (const Kept& entry : list.map()) {
      // Compares object identity, not content. An expired entry locks to null, so a new parse
      // placed at the address of a freed one cannot match the old index.
      if (entry.source.lock() == parse) return entry.index;
    }
  }
  // Built without holding the lock, so a long build does not block other callers. Two threads that
  // miss on the same parse each build an index, with equal contents.
  auto index = std::make_shared<CallIndex>();
  index->source_ = parse;
  index->build(parse->as_array());
  std::lock_guard<std::mutex> guard(list.mu());
  std::vector<Kept>& entries = list.map();
  // The slot of a parse that is gone is reused first; only when there is none and the list is full
  // does the front entry make room.
  for (Kept& entry : entries) {
    if (entry.source.expired()) {
      entry = {parse, index};
      return index;
    }
  }
  if (entries.size() >= kKept) entries.erase(entries.begin());
  entries.push_back({parse, index});
  return index;
}

void CallIndex::build(const json::Array& contexts) {
  for (size_t c = 0; c < contexts.size(); ++c) {
    try {
      const json::Array& chunks = record::list_or_empty(contexts[c], format::ctx::kChunks).as_array();
      for (size_t k = 0; k < chunks.size(); ++k) {
        const json::Array& calls = record::list_or_empty(chunks[k], "calls").as_array();
        for (size_t i = 0; i < calls.size(); ++i) {
          std::string_view target = record::text_or(calls[i], "target", "");
          const Site site{static_cast<uint32_t>(c), static_cast<uint32_t>(k), static_cast<uint32_t>(i)};
          // For "a.b.c" this loop files the site under "a" and "a.b", and the line after it under
          // "a.b.c". The prefixes differ in length, so a site appears once per key.
          for (size_t dot = target.find('.'); dot != std::string_view::npos; dot = target.find('.', dot + 1)) {
            by_prefix_[std::string(target.substr(0, dot))].push_back(site);
          }
          by_prefix_[std::string(target)].push_back(site);
        }
      }
    } catch (const TypeError& e) {
      // Sites filed before the failure stay in the index, so a caller has to consult error_of as
      // well. The list is sized at the first failure only.
      if (errors_.empty()) errors_.resize(contexts.size());
      errors_[c] = e.what();
    }
  }
}

const std::vector<CallIndex::Site>& CallIndex::reaching(const std::string& module) const {
  auto it = by_prefix_.find(module);
  return it == by_prefix_.end() ? kNoSites : it->second;
}

const std::string& CallIndex::error_of(size_t c) const {
  return c < errors_.size() ? errors_[c] : kNoError;
}

}  // namespace quarrin::code
