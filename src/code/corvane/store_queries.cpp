// Code-structure queries: symbol references, a file's imports, importers.
#include <mutex>
#include <unordered_set>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "code/corvane/coding_context_store.h"
#include "code/corvane/import_scanner.h"
#include "code/corvane/importer_view.h"
#include "common/errors.h"
#include "common/json_writer.h"
#include "common/paths.h"
#include "common/pystr.h"
#include "common/record.h"
#include "common/text_search.h"

namespace quarrin::code {

namespace fc = format::ctx;
namespace fk = format::chunk;

namespace detail {
// Answers questions about an agent's stored code without changing its contexts: where a symbol
// occurs, what a file imports and which files import a module. Each query loads the shared parsed
// list, checks its kind through contexts_of and reads it in place. The queries themselves take the
// lock only around state that belongs to the store, the global symbol index and the kept importer
// views. What they need from there is copied or shared out first, so the scans run after that lock
// is released.
std::string context_path(const json::Value& context);
long first_match(const json::Array& contexts, const std::string& path);
}  // namespace detail

namespace {

using text::contains;

// The reference points into the list the pointer owns, so the caller must keep its shared_ptr for
// as long as it reads the contexts.
const json::Array& contexts_of(const std::shared_ptr<const json::Value>& list) {
  require_agent_list(*list, format::kFileContexts);
  return list->as_array();
}

// content[:200] + "..." when longer than 200 characters.
std::string context_excerpt(std::string_view content) {
  constexpr size_t kMax = 200;
  std::string_view head = pystr::prefix(content, kMax);
  // Equal sizes mean nothing was cut, so text of exactly 200 characters returns without dots,
  // while 250 characters give 200 plus the three dots.
  if (head.size() == content.size()) return std::string(content);
  return std::string(head) + "...";
}

// Only supplies the default; a stored value is passed on without a check that it is an integer.
json::Value int_or_zero(const json::Value& chunk, std::string_view key) {
  return record::get_or(chunk, key, json::Value(int64_t{0}));
}

}  // namespace

// First collects from the index the files tied to similar symbols, then scans the agent's chunks.
// A name or keyword match counts in any file, a match in the content only in the files collected.
json::Value CodingContextStore::find_symbol_references(std::string_view agent_id, std::string_view symbol) {
  const std::string symbol_lower = pystr::lower(symbol);
  std::unordered_set<std::string> matching_files;
  {
    // Ends with this block: matching_files owns its strings, so the index may change during the
    // scan.
    ScopedLock<StoreLock> guard(lock_);
    refresh_global_index();
    if (!global_index_.is_object()) {
      throw TypeError(std::string("the symbol index is a ") + record::kind_name(global_index_) +
                      ", not a dict");
    }
    for (const auto& [key, files_value] : global_index_.as_object()) {
      std::string key_lower = pystr::lower(key);
      // Tried in both directions: searching "loadconfig" accepts the key "load", and searching
      // "load" accepts "LoadConfig".
      if (!contains(key_lower, symbol_lower) && !contains(symbol_lower, key_lower)) continue;
      if (!files_value.is_array()) {
        throw TypeError(std::string("the symbol index entry of ") + key + " is not a list");
      }
      for (const json::Value& path : files_value.as_array()) {
        if (path.is_string()) matching_files.insert(path.as_string());
      }
    }
  }

  std::shared_ptr<const json::Value> shared = load_agent_data_shared(agent_id, format::kFileContexts);
  json::Value references = record::new_list();
  std::unordered_set<std::string> files_seen;
  for (const json::Value& context : contexts_of(shared)) {
    // The index is matched through context_path, while the answer carries the path as stored.
    const bool file_matches = matching_files.count(detail::context_path(context)) > 0;
    json::Value file_path = record::get_or(context, fc::kFilePath, json::Value(std::string()));
    for (const json::Value& chunk : record::list_or_empty(context, fc::kChunks).as_array()) {
      std::string name_lower = pystr::lower(record::text_or(chunk, fk::kName, ""));
      bool keyword_equal = false;
      for (const json::Value& keyword : record::list_or_empty(chunk, fk::kKeywords).as_array()) {
        if (!keyword.is_string()) {
          throw TypeError(std::string("a keyword must be a str, not ") + record::kind_name(keyword));
        }
        // No early exit after a match, so a later keyword of the wrong kind still throws.
        if (pystr::lower(keyword.as_string()) == symbol_lower) keyword_equal = true;
      }
      std::string_view content = record::text_or(chunk, fk::kContent, "");
      std::string content_lower = pystr::lower(content);
      // The content test depends on file_matches because a short symbol can turn up in unrelated
      // text.
      bool is_reference = contains(name_lower, symbol_lower) || keyword_equal ||
                          (file_matches && contains(content_lower, symbol_lower));
      if (!is_reference) continue;
      // The first reason that fits wins. For "parse", a chunk named "Parse" is a definition,
      // "parse_all" with the keyword "parse" is a keyword match, and "parse_all" without it is
      // usage.
      std::string_view reason = name_lower == symbol_lower ? "definition" : keyword_equal ? "keyword" : "usage";
      json::Value ref = record::new_map();
      record::set(ref, "file_path", file_path);
      record::set(ref, "chunk_name", record::get_or(chunk, fk::kName, json::Value(std::string("unknown"))));
      record::set(ref, "chunk_type", record::get_or(chunk, fk::kType, json::Value(std::string("unknown"))));
      record::set(ref, "start_line", int_or_zero(chunk, fk::kStartLine));
      record::set(ref, "end_line", int_or_zero(chunk, fk::kEndLine));
      record::set(ref, "context", json::Value(context_excerpt(content)));
      record::set(ref, "match_reason", json::Value(std::string(reason)));
      // The path is keyed by its JSON text, so repeats collapse: three references in two files
      // give total_references 3 and files_matched 2.
      files_seen.insert(json::dump_line(file_path));
      references.push_back(std::move(ref));
    }
  }
  json::Value report = record::new_map();
  record::set(report, "symbol", json::Value(std::string(symbol)));
  // The size has to be read before references is moved into the report below.
  record::set(report, "total_references", json::Value(static_cast<int64_t>(references.as_array().size())));
  record::set(report, "files_matched", json::Value(static_cast<int64_t>(files_seen.size())));
  record::set(report, "references", std::move(references));
  return report;
}

// Gives one record per module over all chunks of the context; the first occurrence decides its
// text, form and line.
json::Value context_imports(const json::Value& context) {
  json::Value records = record::new_list();
  std::unordered_set<std::string> modules;
  for (const json::Value& chunk : record::list_or_empty(context, fc::kChunks).as_array()) {
    std::string_view content = record::text_or(chunk, fk::kContent, "");
    json::Value line = int_or_zero(chunk, fk::kStartLine);
    size_t pos = 0;
    while (auto match = find_import(content, pos)) {
      // Must advance before the duplicate test, whose continue would otherwise find the same
      // import again without end.
      pos = match->end;
      std::string module(match->module);
      // The module name alone is the key, so a module imported both directly and in the from form
      // keeps only the form met first.
      if (!modules.insert(module).second) continue;
      json::Value rec = record::new_map();
      record::set(rec, "raw", json::Value(std::string(pystr::strip(content.substr(match->begin, match->end - match->begin)))));
      record::set(rec, "module", json::Value(module));
      record::set(rec, "type", json::Value(std::string(match->from_form ? "from_import" : "direct_import")));
      record::set(rec, "line", line);
      records.push_back(std::move(rec));
    }
  }
  return records;
}

json::Value CodingContextStore::get_file_imports(std::string_view agent_id, std::string_view file_path) {
  const std::string normalized = paths::normalize_path(file_path);
  std::shared_ptr<const json::Value> shared = load_agent_data_shared(agent_id, format::kFileContexts);
  const json::Array& contexts = contexts_of(shared);
  long found = detail::first_match(contexts, normalized);
  // A path that is not stored answers an empty list, the same as a file without imports.
  if (found < 0) return record::new_list();
  return context_imports(contexts[static_cast<size_t>(found)]);
}

json::Value CodingContextStore::find_importers(std::string_view agent_id, std::string_view module_name) {
  const std::string module_lower = pystr::lower(module_name);
  size_t dot = module_name.rfind('.');
  // The part after the last dot: "pkg.util.IO" gives "io", and a name without a dot is used whole.
  const std::string basename_lower =
      pystr::lower(dot == std::string_view::npos ? module_name : module_name.substr(dot + 1));
  std::shared_ptr<const json::Value> shared = load_agent_data_shared(agent_id, format::kFileContexts);
  const json::Array& contexts = contexts_of(shared);
  // Holds its own share of the view, which stays alive even if another call replaces or evicts the
  // map entry after the lock is released.
  std::shared_ptr<const ImporterView> view;
  {
    ScopedLock<StoreLock> guard(lock_);
    const std::string path = agent_file(agent_id, format::kFileContexts);
    auto it = importer_views_.find(path);
    // A view serves only the very list it was built from; after the list has changed, it is
    // rebuilt and replaced under the same key.
    if (it != importer_views_.end() && it->second->built_from(shared)) {
      view = it->second;
    } else {
      view = ImporterView::build(shared);
      if (it != importer_views_.end()) {
        it->second = view;
      } else {
        // Makes room only for a new key, since replacing a view does not make the map grow. The
        // entry that goes is the one the map puts first.
        if (importer_views_.size() >= kImporterViews) importer_views_.erase(importer_views_.begin());
        importer_views_.emplace(path, view);
      }
    }
  }
  // The view and contexts come from the same shared list, so what the view recorded about it still
  // holds here.
  return importers_in(contexts, *view, module_lower, basename_lower);
}

}  // namespace quarrin::code
