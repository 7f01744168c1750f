/*
 * Derives search keywords from a chunk and merges them with those it already has.
 * derive_keywords() puts the existing keywords into an OrderedSet, lets add_name(), add_content()
 * and add_summary() add theirs and then adds the type, so a repeated text keeps its earliest
 * place. Short texts and noise words are filtered once at the end, from the chunk's own keywords
 * as well. enrich_keywords() stores the result in the chunk, and running it again on that result
 * gives the same list.
 */
#include "code/brovak/keyword_enrichment.h"

#include <array>
#include <string_view>
#include <unordered_set>

#include "code/brovak/chunk_fields.h"
#include "code/brovak/code_patterns.h"
#include "common/errors.h"
#include "common/lazy_value.h"
#include "common/pystr.h"
#include "common/regex.h"
#include "common/unicode.h"

namespace quarrin::code {
namespace {

// Distinct texts in order of first addition.
class OrderedSet {
 public:
  // insert() copies the text, so moving it into items_ afterwards leaves the entry in seen_
  // intact.
  void add(std::string text) {
    if (seen_.insert(text).second) items_.push_back(std::move(text));
  }
  void add(std::string_view text) { add(std::string(text)); }
  void add_lower(std::string_view text) { add(pystr::lower(text)); }
  // Mutable so that derive_keywords() can move the texts out; the set is not used after that.
  std::vector<std::string>& items() { return items_; }

 private:
  std::vector<std::string> items_;
  std::unordered_set<std::string> seen_;
};

// Counts characters, not bytes, so a lone "é" is too short although it takes two bytes.
bool long_enough(std::string_view text) { return pystr::length(text) >= 2; }

// The middle alternative keeps a run of capitals together but gives back the one that starts the
// next word: "HTTPServer" gives "HTTP" and "Server", and "parseURL" gives "parse" and "URL".
const regex::Regex& name_words() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"([a-z]+|[A-Z]+(?=[A-Z][a-z]|$)|[A-Z][a-z]*)"); });
}

// Has no alternative for runs of capitals, so "HTTP" falls into single letters that long_enough()
// rejects; add_name() adds the whole piece separately.
const regex::Regex& piece_words() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"([a-z]+|[A-Z][a-z]*)"); });
}

const regex::Regex& routes() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"(@\w+\.route\s*\(\s*['\"]([^'\"]+)['\"])"); });
}

const regex::Regex& quoted_words() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"('(\w+)')"); });
}

const regex::Regex& imports() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"((?:from|import)\s+([\w.]+))"); });
}

// Takes joined words as one, so "AuthService" stays whole. "JWT" has no lower-case letters and
// does not match; technical_terms() picks it up.
const regex::Regex& capitalised_words() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get([] { return regex::Regex(R"(\b([A-Z][a-z]+(?:[A-Z][a-z]+)*)\b)"); });
}

const regex::Regex& technical_terms() {
  static constinit LazyValue<const regex::Regex> re;
  return re.get(
      [] { return regex::Regex(R"(\b(?:JWT|API|SQL|HTTP|REST|OAuth|TTL|Redis|CORS)\b)", regex::kIgnoreCase); });
}

void add_name(OrderedSet& out, std::string_view name) {
  out.add(name);
  for (std::string_view word : name_words().findall(name))
    if (long_enough(word)) out.add_lower(word);
  // Splitting at "_" recovers what name_words() breaks up: in "URL_map" the capitals are followed
  // by "_", so they match one by one and are dropped, but here the piece gives "url".
  if (name.find('_') != std::string_view::npos) {
    for (std::string_view piece : pystr::split_views(name, "_"))
      if (long_enough(piece)) out.add_lower(piece);
  }
  if (name.find('.') != std::string_view::npos) {
    for (std::string_view piece : pystr::split_views(name, ".")) {
      // Added without a length test, since the filter in derive_keywords() removes empty and
      // one-character pieces.
      out.add_lower(piece);
      for (std::string_view word : piece_words().findall(piece))
        if (long_enough(word)) out.add_lower(word);
    }
  }
}

void add_content(OrderedSet& out, std::string_view content) {
  for (std::string_view name : patterns::decorators(content, /*with_arguments=*/false)) out.add_lower(name);
  for (std::string_view table : patterns::database_tables().findall(content)) {
    // Table "Accounts" gives "accounts" and "accounts_table". add() takes its own copy, so lowered
    // is still whole for the second call.
    std::string lowered = pystr::lower(table);
    out.add(lowered);
    out.add(lowered + "_table");
  }
  // "/users/list" gives the full path, then "users" and "list"; the leading "/" produces an empty
  // first piece, which is skipped.
  for (std::string_view path : routes().findall(content)) {
    out.add_lower(path);
    for (std::string_view piece : pystr::split_views(path, "/"))
      if (!piece.empty()) out.add_lower(piece);
  }
  // Two steps: the first pattern yields the raw bracket text, such as 'GET', 'POST', and the
  // second takes each single-quoted word out of it.
  for (std::string_view list : patterns::http_methods().findall(content))
    for (std::string_view method : quoted_words().findall(list)) out.add_lower(method);
  // "from a.b import c" matches twice, at "from" and at "import", and gives "b" and "c".
  for (std::string_view module : imports().findall(content))
    out.add_lower(pystr::rpartition(module, ".")[2]);
  for (std::string_view name : patterns::exceptions().findall(content)) out.add_lower(name);
  // Receiver and method are judged separately, so self.save() still gives "save".
  for (const auto& [receiver, method] : patterns::calls(content)) {
    if (long_enough(receiver)) {
      std::string lowered = pystr::lower(receiver);
      if (lowered != "self" && lowered != "cls") out.add(std::move(lowered));
    }
    if (long_enough(method)) out.add_lower(method);
  }
}

void add_summary(OrderedSet& out, std::string_view summary) {
  for (std::string_view word : capitalised_words().findall(summary)) out.add_lower(word);
  for (std::string_view term : technical_terms().findall(summary)) out.add_lower(term);
}

// The comparison is exact, so a derived "none" is dropped while a chunk's own keyword "None"
// stays.
bool is_noise(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kNoise = {"self", "cls", "none", "true", "false"};
  for (std::string_view noise : kNoise)
    if (text == noise) return true;
  return false;
}

}  // namespace

std::vector<std::string> derive_keywords(const json::Value& chunk) {
  chunk_fields::require_map(chunk, "chunk");
  OrderedSet set;
  if (const json::Value* keywords = chunk.as_object().find("keywords"))
    for (std::string_view k : chunk_fields::keyword_items(*keywords)) set.add(k);
  // Every field is checked before any rule runs, so the error does not
  // depend on which rules a chunk reaches.
  const std::string_view name = chunk_fields::text(chunk, "name");
  const std::string_view content = chunk_fields::text(chunk, "content");
  const std::string_view summary = chunk_fields::text(chunk, "summary");
  const std::string_view type = chunk_fields::text(chunk, "type");
  if (!name.empty()) add_name(set, name);
  if (!content.empty()) add_content(set, content);
  if (!summary.empty()) add_summary(set, summary);
  if (!type.empty()) set.add_lower(type);

  std::vector<std::string> kept;
  for (std::string& k : set.items())
    if (long_enough(k) && !is_noise(k)) kept.push_back(std::move(k));
  return kept;
}

void enrich_keywords(json::Value& chunk) {
  // Finishes, or throws, before the map is touched. The result owns its strings, so replacing the
  // old keyword list below cannot leave it pointing at freed text.
  std::vector<std::string> keywords = derive_keywords(chunk);
  json::Value list = json::Value::array();
  json::Array& items = list.as_array();
  items.reserve(keywords.size());
  for (std::string& k : keywords) items.emplace_back(std::move(k));
  chunk.as_object().set("keywords", std::move(list));
}

}  // namespace quarrin::code
