/*
 * Maps a message to facts, recommendations or reminders by scanning constant phrase tables, and
 * derives warnings and hints from a text and counts handed in. The message functions lower-case
 * their input once and pass it to contains_any with each row's phrases, so table order is output
 * order and one message can fire several rows. Adding or moving a row therefore changes what
 * callers receive and in which order. Nothing is kept between calls.
 */
#include "memory/zindle/phrase_rules.h"

#include <algorithm>
#include <array>

#include "common/pystr.h"

namespace quarrin::zindle {

namespace {

using Phrases = std::vector<std::string_view>;

// The caller must pass text that is already lower-case, and a phrase with a capital letter could
// never match. The search stops at the first phrase found, so a row fires once however many of its
// phrases occur.
bool contains_any(std::string_view lowered, const Phrases& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return lowered.find(phrase) != std::string_view::npos; });
}

// The views refer to string literals, which live as long as the program; a row built from a
// temporary string would dangle.
struct FactRule {
  Phrases phrases;
  std::string_view topic;
  Phrases keywords;
  std::string_view memory_type;
};

// Auto-remember's rules, in the order their facts are listed. The second
// "preference" keyword is deliberate: stored memories have always carried it.
const std::array<FactRule, 4> kFactRules = {{
    {{"my name is", "i'm ", "i am "}, "personal", {"name", "identity"}, "semantic"},
    {{"i prefer", "i like", "i love", "i hate", "i don't like"},
     "preferences",
     {"preference", "like", "preference"},
     "semantic"},
    {{"working on", "my project", "building", "developing"}, "work", {"project", "work", "development"}, "semantic"},
    {{"birthday", "deadline", "meeting", "appointment"}, "dates", {"date", "event", "schedule"}, "episodic"},
}};

// A message that fires no rule is kept as conversation once it is longer
// than this many characters.
constexpr size_t kConversationMinLength = 51;

// The restatement is the whole message in its original case, not the phrase that matched.
json::Value fact(std::string_view message, std::string_view topic, const Phrases& keywords,
                 std::string_view memory_type) {
  json::Value words = json::Value::array();
  for (std::string_view word : keywords) words.push_back(json::Value(word));
  return json::Value::object({{"lossless_restatement", json::Value(message)},
                              {"topic", json::Value(topic)},
                              {"keywords", std::move(words)},
                              {"memory_type", json::Value(memory_type)}});
}

struct Recommendation {
  Phrases phrases;
  std::string_view type;
  std::string_view reason;
};

// These phrases are looser than those of kFactRules, so the two can disagree: "My favorite color
// is blue" gets a preference recommendation here but yields no fact.
const std::array<Recommendation, 4> kRecommendations = {{
    {{"my name", "i am", "i'm"}, "personal_info", "Contains identity information"},
    {{"prefer", "like", "love", "hate", "favorite"}, "preference", "Contains preference information"},
    {{"remember", "don't forget", "important"}, "explicit_memory", "User explicitly asked to remember"},
    {{"work", "project", "building", "developing"}, "work_context", "Contains work/project information"},
}};

struct Reminder {
  Phrases phrases;
  std::string_view text;
};

const std::array<Reminder, 2> kReminders = {{
    {{"what", "do you know", "remember", "tell me"},
     "Check memory before answering - user might be asking about stored info"},
    {{"actually", "no,", "wrong", "correct"},
     "User might be correcting previous information - update memory if needed"},
}};

// An absent group or key, or a value that is not an int, counts as 0, so incomplete statistics
// read like those of a new agent.
int64_t count_at(const json::Value& stats, std::string_view group, std::string_view key) {
  const json::Value* outer = stats.is_object() ? stats.find(group) : nullptr;
  if (outer == nullptr) return 0;
  // An empty key means the group itself is the number, as with "checkpoints", rather than a map of
  // numbers.
  if (key.empty()) return outer->is_int() ? outer->as_int() : 0;
  const json::Value* inner = outer->is_object() ? outer->find(key) : nullptr;
  return inner != nullptr && inner->is_int() ? inner->as_int() : 0;
}

}  // namespace

json::Value remember_facts(std::string_view message) {
  const std::string lowered = pystr::lower(message);
  json::Value facts = json::Value::array();
  for (const FactRule& rule : kFactRules) {
    if (!contains_any(lowered, rule.phrases)) continue;
    facts.push_back(fact(message, rule.topic, rule.keywords, rule.memory_type));
  }
  // The length is taken from the original message, since lower-casing can change the number of
  // characters. With no rule fired, 50 characters yield an empty array and 51 yield one
  // conversation fact.
  if (facts.empty() && pystr::length(message) >= kConversationMinLength) {
    facts.push_back(fact(message, "conversation", {}, "episodic"));
  }
  return facts;
}

json::Value should_remember(std::string_view message) {
  const std::string lowered = pystr::lower(message);
  json::Value recommendations = json::Value::array();
  for (const Recommendation& rule : kRecommendations) {
    if (!contains_any(lowered, rule.phrases)) continue;
    recommendations.push_back(
        json::Value::object({{"type", json::Value(rule.type)}, {"reason", json::Value(rule.reason)}}));
  }
  // The count is read before the list is moved into the result. Confidence starts at 0.1 with no
  // match and grows by 0.3 a row: about 0.4 for one, 0.7 for two, 1.0 for three, and the cap holds
  // four at 1.0 instead of 1.3.
  const double n = static_cast<double>(recommendations.size());
  return json::Value::object({{"should_remember", json::Value(n > 0)},
                              {"recommendations", std::move(recommendations)},
                              {"confidence", json::Value(std::min(n * 0.3 + 0.1, 1.0))}});
}

std::vector<std::string> pre_response_reminders(std::string_view user_message) {
  const std::string lowered = pystr::lower(user_message);
  std::vector<std::string> out;
  for (const Reminder& rule : kReminders) {
    if (contains_any(lowered, rule.phrases)) out.emplace_back(rule.text);
  }
  return out;
}

// The two checks are independent, so both warnings can appear, the question one first. A question
// mark anywhere in the text counts, not just at its end.
std::vector<std::string> missing_warnings(std::string_view about_to_say, int64_t hits) {
  std::vector<std::string> out;
  if (about_to_say.find('?') != std::string_view::npos) {
    out.emplace_back("You're about to ask a question - did you check memory first?");
  }
  if (hits > 0) {
    out.push_back("Found " + std::to_string(hits) + " potentially relevant memories - consider referencing them");
  }
  return out;
}

std::vector<std::string> memory_hints(const json::Value& stats) {
  std::vector<std::string> out;
  if (count_at(stats, "memories", "total") == 0) {
    out.emplace_back("No memories stored yet - start by remembering user preferences");
  }
  // The comparison is strict, so equal counts give no hint. An empty statistics map, with 0 on
  // both sides, gets just the first and last hints.
  if (count_at(stats, "memories", "semantic") < count_at(stats, "memories", "episodic")) {
    out.emplace_back("Consider extracting semantic facts from episodic memories");
  }
  if (count_at(stats, "checkpoints", "") == 0) out.emplace_back("Create checkpoints to track conversation milestones");
  return out;
}

}  // namespace quarrin::zindle
