/*
 * Joins an agent's stored file contexts, their import records and a shared call index into one
 * report for each requested path. The entry point loads the contexts into a GraphCall, which
 * serves the paths one after another. In a report the outgoing calls come first, because they may
 * add derived records that the incoming calls and the unused functions read afterwards. Those
 * records stay for later paths, so the order of the paths can change a later report. A file finds
 * its own context by normalised path, while callers and importers are matched by module name.
 */
#include "code/tamsel/dependency_graph.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <tuple>
#include <utility>
#include <vector>

#include "code/corvane/code_store_format.h"
#include "code/tamsel/analysis_index.h"
#include "code/tamsel/call_index.h"
#include "code/tamsel/status_result.h"
#include "common/errors.h"
#include "common/lazy_value.h"
#include "common/paths.h"
#include "common/pystr.h"
#include "common/record.h"
#include "common/regex.h"

namespace quarrin::code {

namespace {

namespace fc = format::ctx;
namespace fk = format::chunk;
using analysis::FirstIndex;

constexpr std::string_view kCalls = "calls";
constexpr std::string_view kExternalImports = "external_imports";
constexpr std::string_view kTarget = "target";
constexpr std::string_view kLine = "line";

// Both names must be present: "self.cache.clear (" gives cache and clear, while "self.load(" does
// not match. The pattern is built once and shared by later calls.
const regex::Regex& self_call_pattern() {
  static constinit LazyValue<const regex::Regex> pattern;
  return pattern.get([] { return regex::Regex(R"(self\.(\w+)\.(\w+)\s*\()"); });
}

json::Value text(std::string_view s) { return json::Value(std::string(s)); }
json::Value zero() { return json::Value(int64_t{0}); }

// Everything one request reads, built once and shared by its paths.
class GraphCall {
 public:
  GraphCall(CodingContextStore& store, std::string_view agent_id)
      : store_(store),
        agent_(agent_id),
        parse_(store.load_agent_data_shared(agent_id, format::kFileContexts)),
        contexts_(checked(*parse_)),
        by_path_(analysis::index_by_normalized_path(contexts_)) {}

  json::Value report(const GraphPath& requested, bool transitive);

 private:
  static const json::Array& checked(const json::Value& list) {
    require_agent_list(list, format::kFileContexts);
    return list.as_array();
  }

  // The calls of chunk `k` of context `c`: the stored list, or this call's
  // derived records for it. Throws TypeError when "calls" is not a list.
  const json::Array& calls_of(size_t c, size_t k, const json::Value& chunk) const {
    // The overlay only holds non-empty lists, for chunks whose stored list is empty, so a hit here
    // never hides stored records.
    auto it = derived_.find({c, k});
    if (it != derived_.end()) return it->second.as_array();
    return record::list_or_empty(chunk, kCalls).as_array();
  }

  // The store's import records of the context at `position` (memoised).
  const json::Value& imports_at(size_t position) {
    auto it = imports_.find(position);
    if (it == imports_.end()) it = imports_.emplace(position, context_imports(contexts_[position])).first;
    return it->second;
  }
  // get_file_imports for a path, answered from the loaded contexts.
  json::Value imports_of_path(std::string_view path) {
    // "./svc.py" and "svc.py" normalise to the same key. A negative position means that no context
    // has the path, and the answer is then an empty list, not an error.
    long found = by_path_.find(paths::normalize_path(path));
    return found < 0 ? record::new_list() : imports_at(static_cast<size_t>(found));
  }

  json::Value calls_to(long own);
  json::Value called_by(const std::string& normalized, const std::string& module);
  json::Value unused_functions(long own, const json::Value& called_by);
  json::Value transitive_imports(const json::Value& imports);

  CodingContextStore& store_;
  std::string agent_;
  // Keeps alive the parse that contexts_ refers into. Members are initialised in declaration
  // order, so this one must stay above contexts_, and contexts_ above by_path_.
  std::shared_ptr<const json::Value> parse_;
  const json::Array& contexts_;
  FirstIndex by_path_;
  std::unique_ptr<FirstIndex> by_module_;  // built on the first transitive look-up
  std::shared_ptr<const CallIndex> calls_;  // built on the first called-by scan
  std::unordered_map<size_t, json::Value> imports_;
  // Derived call records of chunks whose stored "calls" list is empty.
  std::map<std::pair<size_t, size_t>, json::Value> derived_;
};

json::Value GraphCall::calls_to(long own) {
  json::Value out = record::new_list();
  if (own < 0) return out;
  const size_t c = static_cast<size_t>(own);
  const json::Array& chunks = record::list_or_empty(contexts_[c], fc::kChunks).as_array();
  for (size_t k = 0; k < chunks.size(); ++k) {
    const json::Value& chunk = chunks[k];
    const json::Array* calls = &calls_of(c, k, chunk);
    json::Value scratch;  // derived records of a chunk with no "calls" key
    if (calls->empty() && analysis::is_function_chunk(chunk)) {
      std::string_view content = record::text_or(chunk, fk::kContent, "");
      // Each derived record takes the chunk's start line, not the line of the match: in a chunk
      // starting at 2, a call found after "line:3" is still reported at 2.
      const json::Value line = record::get_or(chunk, fk::kStartLine, zero());
      json::Value found = record::new_list();
      self_call_pattern().for_each_match(content, [&](const regex::Match& m) {
        json::Value call = record::new_map();
        record::set(call, kTarget, text(std::string(m.group(1)) + "." + std::string(m.group(2))));
        record::set(call, kLine, line);
        found.push_back(std::move(call));
        return true;
      });
      if (!found.as_array().empty()) {
        // Only a chunk that stores an empty list enters the overlay. Without the key, the derived
        // records stay in scratch: they show in this file's outgoing calls, but called_by and
        // unused_functions do not see them, and they are derived again if the file is asked for
        // twice.
        if (record::get(chunk, kCalls) != nullptr) {
          // The key cannot be taken yet, as calls_of would have answered its non-empty list. Map
          // nodes do not move, so the pointer survives later insertions.
          calls = &derived_.emplace(std::make_pair(c, k), std::move(found)).first->second.as_array();
        } else {
          scratch = std::move(found);
          calls = &scratch.as_array();
        }
      }
    }
    const json::Value from = record::get_or(chunk, fk::kName, text("unknown"));
    for (const json::Value& call : *calls) {
      json::Value entry = record::new_map();
      // A call without a target still gives an entry, with a null target; a missing line becomes 0
      // and the other missing fields become empty text.
      record::set(entry, "target", record::get_or(call, kTarget, json::Value()));
      record::set(entry, "from", from);
      record::set(entry, "line", record::get_or(call, kLine, zero()));
      record::set(entry, "signature", record::get_or(call, "signature", text("")));
      record::set(entry, "parameters_passed", record::get_or(call, "parameters_passed", text("")));
      record::set(entry, "return_used_as", record::get_or(call, "return_used_as", text("")));
      out.push_back(std::move(entry));
    }
  }
  return out;
}

// Gathers calls into the module from other contexts: the index answers the stored ones, the
// overlay is scanned for the derived ones, and both are put in one order.
json::Value GraphCall::called_by(const std::string& normalized, const std::string& module) {
  // A context stored under exactly the analysed path is skipped.
  auto skipped = [&](size_t c) {
    const json::Value* path = record::get(contexts_[c], fc::kFilePath);
    return path == nullptr ? normalized.empty() : (path->is_string() && path->as_string() == normalized);
  };
  if (!calls_) calls_ = CallIndex::for_parse(parse_);
  // The index holds an error text per context. The first one in context order is thrown before any
  // hit is gathered, unless it belongs to the analysed file itself.
  for (size_t c = 0; c < contexts_.size(); ++c) {
    if (!calls_->error_of(c).empty() && !skipped(c)) throw TypeError(calls_->error_of(c));
  }
  // The stored calls that reach the module, and this call's derived ones,
  // in context, chunk and call order.
  struct Hit {
    CallIndex::Site site;
    const json::Value* call;
  };
  std::vector<Hit> hits;
  for (const CallIndex::Site& site : calls_->reaching(module)) {
    if (skipped(site.context)) continue;
    const json::Value& chunk = record::list_or_empty(contexts_[site.context], fc::kChunks).as_array()[site.chunk];
    hits.push_back({site, &record::list_or_empty(chunk, kCalls).as_array()[site.call]});
  }
  const size_t stored_hits = hits.size();
  for (const auto& [where, list] : derived_) {
    if (skipped(where.first)) continue;
    const json::Array& records = list.as_array();
    for (size_t i = 0; i < records.size(); ++i) {
      std::string_view target = record::text_or(records[i], kTarget, "");
      if (!pystr::startswith(target, module)) continue;
      // The module name must end at a dot or at the end of the target: for module "store",
      // "store.load" and "store" count, but "store2.load" does not.
      if (target.size() != module.size() && target[module.size()] != '.') continue;
      hits.push_back({{static_cast<uint32_t>(where.first), static_cast<uint32_t>(where.second),
                       static_cast<uint32_t>(i)},
                      &records[i]});
    }
  }
  // Derived hits were appended after the stored ones, so sorting is needed only when there are
  // some: stored hits in contexts 0 and 5 and a derived one in 3 come out as 0, 3, 5.
  if (hits.size() > stored_hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      return std::tie(a.site.context, a.site.chunk, a.site.call) < std::tie(b.site.context, b.site.chunk, b.site.call);
    });
  }
  json::Value out = record::new_list();
  for (const Hit& hit : hits) {
    const json::Value& context = contexts_[hit.site.context];
    const json::Value& chunk = record::list_or_empty(context, fc::kChunks).as_array()[hit.site.chunk];
    json::Value entry = record::new_map();
    record::set(entry, "caller", record::get_or(chunk, fk::kName, text("unknown")));
    record::set(entry, "caller_file", text(paths::basename(analysis::stored_path(context))));
    record::set(entry, "line", record::get_or(*hit.call, kLine, zero()));
    out.push_back(std::move(entry));
  }
  return out;
}

json::Value GraphCall::unused_functions(long own, const json::Value& called_by) {
  json::Value out = record::new_list();
  if (own < 0) return out;
  const size_t c = static_cast<size_t>(own);
  const json::Array& chunks = record::list_or_empty(contexts_[c], fc::kChunks).as_array();
  std::unordered_set<std::string> callers;
  for (const json::Value& entry : called_by.as_array()) {
    const json::Value& caller = entry.as_object().at("caller");
    if (caller.is_string()) callers.insert(caller.as_string());
  }
  // Every target recorded in the file, derived ones included.
  std::unordered_set<std::string> targets;
  // The targets are gathered at the first function chunk, so a file without one skips the scan. A
  // flag marks it done, since an empty set may also mean that the file records no target.
  bool targets_read = false;
  for (size_t k = 0; k < chunks.size(); ++k) {
    const json::Value& chunk = chunks[k];
    if (!analysis::is_function_chunk(chunk)) continue;
    if (!targets_read) {
      for (size_t j = 0; j < chunks.size(); ++j) {
        for (const json::Value& call : calls_of(c, j, chunks[j])) {
          const json::Value* target = record::get(call, kTarget);
          if (target != nullptr && target->is_string()) targets.insert(target->as_string());
        }
      }
      targets_read = true;
    }
    std::string_view name = record::text_or(chunk, fk::kName, "");
    // For a chunk named "S.run", the targets "S.run" and "self.run" both count as a use, but a
    // bare "run" does not.
    const std::string self_form = "self." + std::string(analysis::last_dotted_part(name));
    const std::string full(name);
    if (targets.count(full) > 0 || targets.count(self_form) > 0 || callers.count(full) > 0) continue;
    json::Value entry = record::new_map();
    record::set(entry, "function", text(name));
    record::set(entry, "line", record::get_or(chunk, fk::kStartLine, zero()));
    record::set(entry, "reason", text("no_external_callers"));
    out.push_back(std::move(entry));
  }
  return out;
}

// Follows each import one step: "pkg.utils" becomes "utils", the context found under that module
// name is taken, and its own imports are listed with via "utils". An import that no context
// answers adds nothing. Duplicates stay: two imports ending in the same part list the same modules
// twice.
json::Value GraphCall::transitive_imports(const json::Value& imports) {
  json::Value out = record::new_list();
  if (!by_module_) by_module_ = std::make_unique<FirstIndex>(analysis::index_by_module_name(contexts_));
  for (const json::Value& import : imports.as_array()) {
    const std::string via(analysis::last_dotted_part(import.as_string()));
    long found = by_module_->find(via);
    if (found < 0) continue;
    json::Value next = imports_of_path(analysis::stored_path(contexts_[static_cast<size_t>(found)]));
    for (const json::Value& rec : next.as_array()) {
      const json::Value* module = record::get(rec, "module");
      if (module == nullptr) continue;
      json::Value entry = record::new_map();
      record::set(entry, "via", text(via));
      record::set(entry, "module", *module);
      out.push_back(std::move(entry));
    }
  }
  return out;
}

json::Value GraphCall::report(const GraphPath& requested, bool transitive) {
  // A path that is not text is refused only when its turn comes, and the throw also drops the
  // reports already made for earlier paths.
  if (!requested.is_text) throw TypeError("each of file_paths must be a str, not " + requested.value);
  const std::string normalized = paths::normalize_path(requested.value);
  const std::string file = paths::basename(normalized);
  const std::string module = analysis::module_name(normalized);

  json::Value imports = record::new_list();
  const json::Value records = imports_of_path(normalized);
  for (const json::Value& rec : records.as_array()) {
    if (const json::Value* m = record::get(rec, "module")) imports.push_back(*m);
  }
  json::Value importers = store_.find_importers(agent_, module);
  // Negative when the file is not in the index: its outgoing calls, external packages and unused
  // functions are then empty, while importers and incoming calls are still looked up by module
  // name.
  const long own = by_path_.find(normalized);

  json::Value outgoing = calls_to(own);
  json::Value incoming = called_by(normalized, module);

  json::Value packages = record::new_map();
  if (own >= 0) {
    const json::Value& names = record::list_or_empty(contexts_[static_cast<size_t>(own)], kExternalImports);
    for (const json::Value& name : names.as_array()) {
      if (!name.is_string()) {
        throw TypeError(std::string("an external import must be a str, not ") + record::kind_name(name));
      }
      if (record::get(packages, name.as_string()) != nullptr) continue;
      record::set(packages, name.as_string(),
                  json::Value::object({{"version", text("unknown")}, {"installed", json::Value(true)}}));
    }
  }
  json::Value unused = unused_functions(own, incoming);
  // Must run before `imports` is moved into the report below; so must the summary, which counts
  // it.
  json::Value further = transitive ? transitive_imports(imports) : record::new_list();

  json::Value importer_paths = record::new_list();
  for (const json::Value& rec : importers.as_array()) importer_paths.push_back(rec.as_object().at("file_path"));

  const std::string summary = file + " depends on " + std::to_string(imports.as_array().size()) +
                              " modules and is used by " + std::to_string(importers.as_array().size()) +
                              " modules";
  json::Value report = record::new_map();
  record::set(report, "status", text("ok"));
  record::set(report, "file", text(file));
  record::set(report, "file_path", text(normalized));
  record::set(report, "imports", std::move(imports));
  record::set(report, "imported_by", std::move(importer_paths));
  record::set(report, "calls_to", std::move(outgoing));
  record::set(report, "called_by", std::move(incoming));
  record::set(report, "external_packages", std::move(packages));
  record::set(report, "unused_functions", std::move(unused));
  record::set(report, "graph_summary", text(summary));
  // The key appears only when there is something to list, so its absence does not tell whether the
  // further level was asked for.
  if (!further.as_array().empty()) record::set(report, "transitive_imports", std::move(further));
  return report;
}

}  // namespace

json::Value dependency_graph(CodingContextStore& store, std::string_view agent_id,
                             const std::vector<GraphPath>& requested, bool transitive) {
  // Checked before the store is touched, so eleven paths cost no read; ten pass.
  if (requested.size() > kMaxGraphPaths) {
    return status_error("Too many file paths. Please limit to 10 files per call.");
  }
  GraphCall call(store, agent_id);
  json::Value results = record::new_map();
  for (const GraphPath& path : requested) {
    json::Value report = call.report(path, transitive);
    // Keyed by the text as passed, so "svc.py" and "./svc.py" get an entry each though they name
    // one file.
    record::set(results, path.value, std::move(report));
  }
  json::Value answer = record::new_map();
  record::set(answer, "status", text("ok"));
  record::set(answer, "results", std::move(results));
  return answer;
}

}  // namespace quarrin::code
