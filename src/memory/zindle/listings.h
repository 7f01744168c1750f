// What the memory interface makes of a window of an agent's newest memory
// records: a filtered page, a topic-grouped summary and what the agent
// knows, and the texts and sources of a context answer. Records are the
// storage's maps; one that holds an unexpected type in a field read here is
// shown through that value's str() or repr() form, never refused.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::zindle {

struct Page {
  std::vector<size_t> positions;  // positions in the window, page order
  int64_t total = 0;              // window records left after the filters
};

// The records of window (an array) that pass the topic and person filters
// (case-insensitive substring of the topic, and of the persons list's text
// form; an empty or absent filter keeps all), then window positions
// start .. stop - 1 of those with the host's slice rules (the caller computes
// the bounds offset and offset + limit from ints of any size).
Page list_page(const json::Value& window, int64_t start, int64_t stop, std::optional<std::string_view> filter_topic,
               std::optional<std::string_view> filter_person);

// {"summary", "topics", "total_memories"}: the window's records that hold
// focus (case-insensitive, in the whole record's text form), grouped by topic.
// Sample lines follow each group line for "medium" and "detailed".
json::Value summarize(const json::Value& window, std::optional<std::string_view> focus, std::string_view length);

// {"total_memories", "known_persons", "topics", "recent_context"}.
json::Value what_is_known(const json::Value& window);

// {"context", "sources", "source_count"} from search hits, best first.
json::Value context_answer(const json::Value& hits);

}  // namespace quarrin::zindle
