// The fixed phrase rules of the memory interface: which facts a user message
// yields, whether a message is worth remembering, the reminders before an
// answer, the warnings about a planned answer and the hints drawn from an
// agent's statistics. Every phrase test is plain substring containment in
// the message's full Unicode lower-case form; phrases use ASCII apostrophes.
//
// Thread safety: pure functions over constant tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::zindle {

// The facts (memory inputs with "lossless_restatement", "topic", "keywords"
// and "memory_type") that auto-remember extracts from message, in rule
// order; an empty array when none.
json::Value remember_facts(std::string_view message);

// {"should_remember", "recommendations", "confidence"} for message.
json::Value should_remember(std::string_view message);

// The reminder texts before answering user_message, in rule order.
std::vector<std::string> pre_response_reminders(std::string_view user_message);

// The warnings about about_to_say, given how many memories a search for it
// found (0 when none was made).
std::vector<std::string> missing_warnings(std::string_view about_to_say, int64_t hits);

// The engagement suggestions drawn from an agent's statistics map (reads
// "memories" -> "total", "semantic", "episodic" and "checkpoints").
std::vector<std::string> memory_hints(const json::Value& stats);

}  // namespace quarrin::zindle
