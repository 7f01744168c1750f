// The retriever's reading of a query: keyword terms, capitalised words taken
// as person names, at most one time window named by a fixed time phrase,
// and a complexity estimate from 0 to 1 that sets the search depth.
//
// Tokens come from the host's str.split(), lower-casing is the full Unicode
// mapping, "uppercase" is the Unicode Uppercase property and lengths count
// code points. Time phrases are host-syntax regular expressions searched
// without regard to case.
//
// Thread safety: pure functions; the time filter reads the local clock.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrin::hurlen {

// The window of a time phrase: its name and its bounds in the system's
// local ISO form (end = the moment of matching, start = end minus the window).
struct TimeFilter {
  std::string type;
  std::string start;
  std::string end;
};

struct QueryAnalysis {
  std::vector<std::string> keywords;
  std::vector<std::string> persons;
  std::optional<TimeFilter> time_filter;
  double complexity = 0.0;
  std::string original_query;
};

// The retriever's own 103 stopwords, and the question words of the estimate.
extern const std::array<std::string_view, 103> kStopwords;
extern const std::array<std::string_view, 7> kQuestionWords;
bool is_stopword(std::string_view lowered_word);

// REQUIRES (all): text is valid UTF-8.
QueryAnalysis analyze_query(std::string_view query);

// The filter of the first time phrase, in table order, found in `query`;
// nullopt when none is.
std::optional<TimeFilter> extract_time_filter(std::string_view query);

// The complexity of `query` from its token count, the number of keywords and
// persons, whether a time filter is present, question words and
// conjunctions. Summed in the fixed order in double precision, capped at 1.
double estimate_complexity(std::string_view query, size_t keyword_count, size_t person_count,
                           bool has_time_filter);

}  // namespace quarrin::hurlen
