/*
 * Turns query text into the persons, keywords, time window and complexity that steer retrieval.
 * analyze_query takes persons from the original spelling, because capitals mark them, and the rest
 * mainly from a lower-cased copy. Complexity comes last, since it weighs what the earlier steps
 * found. The word set and the compiled patterns are built on first use and then shared.
 */
#include "memory/hurlen/query_analysis.h"

#include <algorithm>
#include <unordered_set>

#include "common/lazy_value.h"
#include "common/local_datetime.h"
#include "common/pystr.h"
#include "common/regex.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace quarrin::hurlen {

// Entries must be lower case, as lookups pass lowered words. The size must match the list: a
// larger one would add empty strings to the set.
const std::array<std::string_view, 103> kStopwords = {
    "a", "an", "the", "is", "are", "was", "were", "be", "been", "being", "have", "has", "had", "do", "does",
    "did", "will", "would", "could", "should", "may", "might", "must", "shall", "can", "need", "to", "of",
    "in", "for", "on", "with", "at", "by", "from", "as", "what", "when", "where", "why", "how", "who",
    "which", "that", "this", "these", "those", "and", "but", "or", "if", "because", "until", "while",
    "about", "against", "i", "me", "my", "we", "our", "you", "your", "he", "him", "his", "she", "her", "it",
    "its", "they", "them", "their", "am", "all", "each", "few", "more", "most", "other", "some", "such", "no",
    "nor", "not", "only", "own", "same", "so", "than", "too", "very", "just", "user", "agent", "tell",
    "know", "remember", "recall", "find", "search", "get", "show"};

const std::array<std::string_view, 7> kQuestionWords = {"what", "when", "where", "why", "how", "who", "which"};

namespace {

// The set holds views into kStopwords, whose static storage keeps them valid.
const std::unordered_set<std::string_view>& stopword_set() {
  static constinit LazyValue<const std::unordered_set<std::string_view>> set;
  return set.get([] { return std::unordered_set<std::string_view>(kStopwords.begin(), kStopwords.end()); });
}

// window_days is how far back from now the window starts; 0 makes start and end the same moment.
struct TimePhrase {
  regex::Regex pattern;
  std::string_view type;
  int64_t window_days;
};

// Tested in this order; the first that matches wins.
const std::vector<TimePhrase>& time_phrases() {
  static constinit LazyValue<const std::vector<TimePhrase>> phrases;
  return phrases.get([] {
    return std::vector<TimePhrase>{
        {regex::Regex(R"(\btoday\b)", regex::kIgnoreCase), "today", 0},
        {regex::Regex(R"(\byesterday\b)", regex::kIgnoreCase), "yesterday", 1},
        {regex::Regex(R"(\blast\s+week\b)", regex::kIgnoreCase), "last_week", 7},
        {regex::Regex(R"(\blast\s+month\b)", regex::kIgnoreCase), "last_month", 30},
        {regex::Regex(R"(\bthis\s+week\b)", regex::kIgnoreCase), "this_week", 7},
        {regex::Regex(R"(\bthis\s+month\b)", regex::kIgnoreCase), "this_month", 30},
        {regex::Regex(R"(\brecent(ly)?\b)", regex::kIgnoreCase), "recent", 7},
    };
  });
}

bool starts_upper(std::string_view token) {
  size_t i = 0;
  // The empty test comes first so that decode has a character to read.
  return !token.empty() && unicode::is_upper(utf8::decode(token, i));
}

}  // namespace

bool is_stopword(std::string_view lowered_word) { return stopword_set().count(lowered_word) != 0; }

QueryAnalysis analyze_query(std::string_view query) {
  QueryAnalysis out;
  out.original_query = std::string(query);
  // Kept in a named string because the words split from it below are views into its text.
  const std::string lowered = pystr::lower(query);
  for (std::string_view token : pystr::split_views(query)) {
    // A sentence opener such as When is capitalized too, and the stopword test keeps it out. In
    // "When did Ann deploy logs" only Ann remains, in her original spelling; the keywords are ann,
    // deploy and logs.
    if (starts_upper(token) && pystr::length(token) >= 2 && !is_stopword(pystr::lower(token))) {
      out.persons.emplace_back(token);
    }
  }
  out.time_filter = extract_time_filter(lowered);
  for (std::string_view word : pystr::split_views(lowered)) {
    if (!is_stopword(word) && pystr::length(word) > 2) out.keywords.emplace_back(word);
  }
  out.complexity =
      estimate_complexity(query, out.keywords.size(), out.persons.size(), out.time_filter.has_value());
  return out;
}

std::optional<TimeFilter> extract_time_filter(std::string_view query) {
  const regex::Subject subject(query);
  for (const TimePhrase& phrase : time_phrases()) {
    if (!phrase.pattern.search(subject)) continue;
    // Read once, so both ends of the window derive from the same instant: on March 8, "last week"
    // starts on March 1 at the same time of day.
    const timeutil::LocalDateTime now = timeutil::local_now();
    return TimeFilter{std::string(phrase.type), timeutil::iso_text(timeutil::minus_days(now, phrase.window_days)),
                      timeutil::iso_text(now)};
  }
  return std::nullopt;
}

double estimate_complexity(std::string_view query, size_t keyword_count, size_t person_count,
                           bool has_time_filter) {
  const std::string lowered = pystr::lower(query);
  double score = 0.0;
  // Each term has a cap, and the caps add up to 1.0, so no single feature dominates. "When did Ann
  // deploy logs" scores 0.25 for five words, 0.2 for three keywords (capped), 0.2 for one person
  // and 0.1 for the question word: 0.75, which turns a k of 5 into a depth of 8.
  score += std::min(static_cast<double>(pystr::split_views(query).size()) / 20.0, 0.3);
  score += std::min(static_cast<double>(keyword_count) / 10.0, 0.2);
  if (person_count > 0) score += std::min(static_cast<double>(person_count) / 5.0, 0.2);
  if (has_time_filter) score += 0.1;
  // Adds 0.1 once, however many question words occur.
  if (std::any_of(kQuestionWords.begin(), kQuestionWords.end(),
                  [&](std::string_view w) { return lowered.find(w) != std::string::npos; })) {
    score += 0.1;
  }
  // The spaces around "and" keep words that merely contain it, such as brand, from counting.
  if (lowered.find(" and ") != std::string::npos || query.find(',') != std::string_view::npos) score += 0.1;
  return std::min(score, 1.0);
}

}  // namespace quarrin::hurlen
