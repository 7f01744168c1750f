/*
 * Reports, for one indexed file, which functions it defines, which names other files use through
 * its module, which functions nobody calls and which parameters never appear in their function's
 * body. It works from the stored contexts, not the file on disk. Calls from outside and inside the
 * file are gathered into two name sets, and a function whose short name is in neither is unused.
 * Parameters are judged by a whole-word search of the chunk's text, which carries "line:<n>"
 * markers. Case is ignored there by lower-casing both sides.
 */
#include "code/tamsel/usage_analysis.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "code/tamsel/analysis_index.h"
#include "code/tamsel/call_index.h"
#include "code/tamsel/status_result.h"
#include "common/errors.h"
#include "common/paths.h"
#include "common/pystr.h"
#include "common/record.h"
#include "common/unicode.h"

namespace quarrin::code {

namespace {

namespace fc = format::ctx;
namespace fk = format::chunk;

constexpr std::string_view kCalls = "calls";
constexpr std::string_view kTarget = "target";
constexpr std::string_view kParameters = "parameters";
constexpr std::string_view kSelfPrefix = "self.";

// The short name of a stored function name; a name that is not text has
// none (the empty text).
std::string_view short_name(const json::Value& name) {
  return name.is_string() ? analysis::last_dotted_part(name.as_string()) : std::string_view();
}

// Byte offset just past `"line:" + number + one whitespace character` at
// its first occurrence, or npos.
size_t marker_at(std::string_view text, const std::string& number, size_t* begin) {
  // The whitespace test after the number keeps "line:1" from matching inside "line:12". A marker
  // at the very end of the text does not count either, as nothing follows it.
  const std::string marker = "line:" + number;
  size_t pos = 0;
  while ((pos = text.find(marker, pos)) != std::string_view::npos) {
    size_t after = pos + marker.size();
    if (after < text.size()) {
      size_t next = after;
      char32_t cp = unicode::decode(text, next);
      if (unicode::is_space(cp)) {
        *begin = pos;
        return next;
      }
    }
    ++pos;
  }
  return std::string_view::npos;
}

// False at the end of the text, as word_before is at its start, so boundary treats both ends as
// non-word. The offset is copied because decoding moves it.
bool word_at(std::string_view text, size_t offset) {
  if (offset >= text.size()) return false;
  size_t i = offset;
  return unicode::is_word(unicode::decode(text, i));
}

bool word_before(std::string_view text, size_t offset) {
  if (offset == 0) return false;
  size_t i = offset;
  return unicode::is_word(unicode::decode_before(text, i));
}

// True where a word character meets a non-word one, on either side, like \b in a regular
// expression.
bool boundary(std::string_view text, size_t offset) { return word_before(text, offset) != word_at(text, offset); }

}  // namespace

// Cuts the text at the marker of the line after start_line, so that the parameter list on the
// first line does not count as a use. For start 3 the body begins at "line:4". Without a usable
// start line, or without its marker, the whole text is searched; with no marker for the next line
// the body is empty. The result is a view into `lowered`.
std::string_view function_body(std::string_view lowered, const json::Value& start_line) {
  if (!start_line.is_int() || start_line.is_big_int()) return lowered;
  const int64_t start = start_line.as_int();
  size_t begin = 0;
  if (marker_at(lowered, std::to_string(start), &begin) == std::string_view::npos) return lowered;
  // Adding 1 to INT64_MAX would overflow, so its successor is written out as text.
  const std::string next = start == INT64_MAX ? "9223372036854775808" : std::to_string(start + 1);
  if (marker_at(lowered, next, &begin) == std::string_view::npos) return {};
  return lowered.substr(begin);
}

// Finds `word` with a boundary on both sides: in "width id" the "id" at offset 1 fails because "w"
// stands before it, and the one at offset 6 succeeds.
bool contains_word(std::string_view text, std::string_view word) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t at = text.find(word, pos);
    if (at == std::string_view::npos) return false;
    if (boundary(text, at) && boundary(text, at + word.size())) return true;
    // An empty word can be found at the very end, where there is no code point left to step over.
    if (at == text.size()) return false;
    // Moves on by one code point rather than by the word's length, so overlapping occurrences are
    // tried and no search starts in the middle of a character.
    size_t next = at;
    unicode::decode(text, next);  // on to the next code point
    pos = next;
  }
  return false;
}

// An error replaces the whole report. Otherwise the indexes in `unused` are turned into copies of
// the entries they point at in functions_defined, in the same order.
json::Value UsageAnalysis::to_json() const {
  if (!error.is_null()) return error;
  json::Value unused_entries = record::new_list();
  for (size_t i : unused) unused_entries.push_back(functions_defined.as_array()[i]);
  json::Value out = record::new_map();
  record::set(out, "functions_defined", functions_defined);
  record::set(out, "functions_used_externally", functions_used_externally);
  record::set(out, "functions_unused", std::move(unused_entries));
  record::set(out, "parameters_unused", parameters_unused);
  return out;
}

UsageAnalysis usage_analysis(CodingContextStore& store, std::string_view agent_id, std::string_view file_path) {
  UsageAnalysis report;
  const std::string normalized = paths::normalize_path(file_path);
  // This pointer must live to the end of the function: contexts, chunks and the views taken from
  // them all refer to the parse it holds.
  std::shared_ptr<const json::Value> parse = store.load_agent_data_shared(agent_id, format::kFileContexts);
  require_agent_list(*parse, format::kFileContexts);
  const json::Array& contexts = parse->as_array();

  // Every context stored under the analysed path; the first is the target.
  std::vector<bool> is_own(contexts.size(), false);
  long own = -1;
  for (size_t i = 0; i < contexts.size(); ++i) {
    // Duplicates of the path are marked too, so their calls do not count as external, though only
    // the first one's chunks are analysed.
    is_own[i] = paths::normalize_path(analysis::stored_path(contexts[i])) == normalized;
    if (is_own[i] && own < 0) own = static_cast<long>(i);
  }
  if (own < 0) {
    report.error = status_error("File not indexed: " + std::string(file_path));
    return report;
  }
  const json::Array& chunks = record::list_or_empty(contexts[static_cast<size_t>(own)], fc::kChunks).as_array();

  report.functions_defined = record::new_list();
  std::unordered_set<std::string> defined_names;
  for (const json::Value& chunk : chunks) {
    if (!analysis::is_function_chunk(chunk)) continue;
    json::Value name = record::get_or(chunk, fk::kName, json::Value());
    // Must come before the name is moved into the entry below. A missing or non-text name still
    // gets an entry but joins no set.
    if (name.is_string()) defined_names.insert(name.as_string());
    json::Value entry = record::new_map();
    record::set(entry, "name", std::move(name));
    record::set(entry, "line", record::get_or(chunk, fk::kStartLine, json::Value()));
    report.functions_defined.push_back(std::move(entry));
  }

  // Calls from the agent's other files through the module name.
  const std::string module = analysis::module_name(normalized);
  report.functions_used_externally = record::new_list();
  // Built for the same parse, so the context numbers in its sites index both contexts and is_own.
  std::shared_ptr<const CallIndex> calls = CallIndex::for_parse(parse);
  for (size_t i = 0; i < contexts.size(); ++i) {
    // Only a call error in another file stops the report; one in the analysed file's own contexts
    // is passed over here.
    if (!is_own[i] && !calls->error_of(i).empty()) throw TypeError(calls->error_of(i));
  }
  std::unordered_set<std::string> external;
  for (const CallIndex::Site& site : calls->reaching(module)) {
    if (is_own[site.context]) continue;
    std::string used(analysis::last_dotted_part(analysis::call_target(contexts, site.context, site.chunk, site.call)));
    // The set keeps each name once, while the list keeps the order of first use.
    if (external.insert(used).second) report.functions_used_externally.push_back(json::Value(used));
  }

  // Calls inside the file.
  std::unordered_set<std::string> internal;
  for (const json::Value& chunk : chunks) {
    for (const json::Value& call : record::list_or_empty(chunk, kCalls).as_array()) {
      std::string_view target = record::text_or(call, kTarget, "");
      // A call on self counts by its last part, so "self.save" marks "save" as used. Any other
      // target must equal a defined name in full.
      if (pystr::startswith(target, kSelfPrefix)) {
        internal.insert(std::string(analysis::last_dotted_part(target)));
      } else if (defined_names.count(std::string(target)) > 0) {
        internal.insert(std::string(target));
      }
    }
  }

  const json::Array& defined = report.functions_defined.as_array();
  for (size_t i = 0; i < defined.size(); ++i) {
    // A name that is not text becomes the empty text here. The lookup of "name" cannot miss, since
    // each entry was given that key above, null if need be.
    const std::string name(short_name(defined[i].as_object().at("name")));
    if (external.count(name) == 0 && internal.count(name) == 0) report.unused.push_back(i);
  }

  report.parameters_unused = record::new_list();
  for (const json::Value& chunk : chunks) {
    if (!analysis::is_function_chunk(chunk)) continue;
    const json::Array& params = record::list_or_empty(chunk, kParameters).as_array();
    if (params.empty()) continue;
    const std::string lowered = pystr::lower(record::text_or(chunk, fk::kContent, ""));
    const json::Value start = record::get_or(chunk, fk::kStartLine, json::Value());
    // The body is a view into `lowered`, which therefore has to stay alive through the loop over
    // the parameters.
    const std::string_view body = function_body(lowered, start);
    for (const json::Value& param : params) {
      const std::string name = pystr::lower(record::text_or(param, "name", ""));
      // The receiver of a method is not reported, used or not. Names are lower-cased to match the
      // body, and the entry below carries that lower-cased form.
      if (name == "self" || name == "cls") continue;
      if (contains_word(body, name)) continue;
      json::Value entry = record::new_map();
      record::set(entry, "function", record::get_or(chunk, fk::kName, json::Value()));
      record::set(entry, "param", json::Value(name));
      record::set(entry, "line", start);
      report.parameters_unused.push_back(std::move(entry));
    }
  }
  return report;
}

}  // namespace quarrin::code
