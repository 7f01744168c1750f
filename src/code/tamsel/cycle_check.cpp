/*
 * Reports import cycles among an agent's stored files. circular_dependency_check numbers the
 * module names, gives each file stem a list of the modules it imports and passes the numbers to
 * find_import_cycles, a depth-first walk that knows nothing of names. The cycles found are then
 * turned back into names. Files with the same stem share one node, and an import counts only by
 * the text before its first dot.
 */
#include "code/tamsel/cycle_check.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "code/tamsel/analysis_index.h"
#include "common/paths.h"
#include "common/record.h"

namespace quarrin::code {

std::vector<std::vector<uint32_t>> find_import_cycles(const std::vector<std::vector<uint32_t>>& edges,
                                                      const std::vector<uint32_t>& roots) {
  // A root or target may lie beyond the edge lists, so the tables are sized by the highest number
  // seen: two edge lists with a target 5 need six nodes.
  size_t nodes = edges.size();
  for (uint32_t root : roots) nodes = std::max<size_t>(nodes, size_t{root} + 1);
  for (const auto& targets : edges) {
    for (uint32_t t : targets) nodes = std::max<size_t>(nodes, size_t{t} + 1);
  }
  constexpr size_t kOffPath = static_cast<size_t>(-1);
  // Stays set after a node is left, so each node is entered once and the walk is linear in nodes
  // and edges. Not every cycle is listed, but at least one is whenever the roots can reach one.
  std::vector<bool> visited(nodes, false);
  std::vector<size_t> path_position(nodes, kOffPath);  // set while on the current path
  std::vector<uint32_t> path;
  // An explicit stack instead of recursion, so a long import chain cannot exhaust the call stack.
  // Each frame remembers which edge to follow next.
  struct Frame {
    uint32_t node;
    size_t next_edge;
  };
  std::vector<Frame> frames;
  std::vector<std::vector<uint32_t>> cycles;

  auto enter = [&](uint32_t node) {
    visited[node] = true;
    path_position[node] = path.size();
    path.push_back(node);
    frames.push_back({node, 0});
  };
  for (uint32_t root : roots) {
    if (visited[root]) continue;
    enter(root);
    while (!frames.empty()) {
      Frame& top = frames.back();
      const std::vector<uint32_t>* targets = top.node < edges.size() ? &edges[top.node] : nullptr;
      if (targets != nullptr && top.next_edge < targets->size()) {
        // Advanced before enter is called, because its push onto frames may move the storage that
        // top refers to.
        const uint32_t target = (*targets)[top.next_edge++];
        if (!visited[target]) {
          enter(target);  // `top` is not used after this
        } else if (path_position[target] != kOffPath) {
          // The target is still on the path, so the path from it to the end closes a cycle. With
          // the path 0, 1, 2 and an edge from 2 to 1 this gives 1, 2, 1; a module importing itself
          // gives 0, 0.
          std::vector<uint32_t> cycle(path.begin() + static_cast<long>(path_position[target]), path.end());
          cycle.push_back(target);
          cycles.push_back(std::move(cycle));
        }
        continue;
      }
      // Off the path but still visited: a later edge to this node is neither followed nor taken
      // for a cycle.
      path_position[top.node] = kOffPath;
      path.pop_back();
      frames.pop_back();
    }
  }
  return cycles;
}

json::Value circular_dependency_check(CodingContextStore& store, std::string_view agent_id) {
  std::shared_ptr<const json::Value> parse = store.load_agent_data_shared(agent_id, format::kFileContexts);
  require_agent_list(*parse, format::kFileContexts);
  const json::Array& contexts = parse->as_array();
  analysis::FirstIndex by_path = analysis::index_by_normalized_path(contexts);

  std::vector<std::string> names;
  std::unordered_map<std::string, uint32_t> number;
  auto node_of = [&](const std::string& name) {
    auto [it, added] = number.emplace(name, static_cast<uint32_t>(names.size()));
    if (added) names.push_back(name);
    return it->second;
  };
  std::vector<uint32_t> keys;  // graph keys in insertion order
  std::vector<bool> is_key;
  std::vector<std::vector<uint32_t>> edges;
  // Contexts whose stored paths normalise to the same text share one source, so its imports are
  // read only once.
  std::unordered_map<long, std::vector<uint32_t>> targets_of;  // by the context the imports come from
  for (const json::Value& context : contexts) {
    const std::string_view path = analysis::stored_path(context);
    const uint32_t key = node_of(analysis::module_name(path));
    // The store's imports for this stored path: those of the first context
    // with the same normalised path.
    const long source = by_path.find(paths::normalize_path(path));
    auto found = targets_of.find(source);
    if (found == targets_of.end()) {
      std::vector<uint32_t> targets;
      if (source >= 0) {
        const json::Value imports = context_imports(contexts[static_cast<size_t>(source)]);
        for (const json::Value& rec : imports.as_array()) {
          const std::string& module = rec.as_object().at("module").as_string();
          // "pkg.sub.mod" becomes "pkg"; without a dot, find gives npos and substr keeps the whole
          // name.
          targets.push_back(node_of(module.substr(0, module.find('.'))));
        }
      }
      found = targets_of.emplace(source, std::move(targets)).first;
    }
    // Both lists grow only as far as the highest key, so a module that is imported but has no file
    // may have no entry; the walk treats it as having no edges.
    if (is_key.size() <= key) is_key.resize(size_t{key} + 1, false);
    if (edges.size() <= key) edges.resize(size_t{key} + 1);
    // A repeated stem keeps its first place in keys, so the order of the walk does not change when
    // its edges are replaced.
    if (!is_key[key]) {
      is_key[key] = true;
      keys.push_back(key);
    }
    // A later file with the same stem replaces the earlier one's edges.
    edges[key] = found->second;
  }

  json::Value cycles = record::new_list();
  // Only names with a file serve as roots. A name that is merely imported has no edges and cannot
  // be part of a cycle.
  for (const std::vector<uint32_t>& cycle : find_import_cycles(edges, keys)) {
    json::Value names_of_cycle = record::new_list();
    for (uint32_t node : cycle) names_of_cycle.push_back(json::Value(names[node]));
    cycles.push_back(std::move(names_of_cycle));
  }
  // Read before cycles is moved into the report.
  const bool has_cycles = !cycles.as_array().empty();
  json::Value report = record::new_map();
  record::set(report, "has_circular_deps", json::Value(has_cycles));
  record::set(report, "cycles_found", std::move(cycles));
  record::set(report, "graph_type", json::Value(std::string(has_cycles ? "DCG" : "DAG")));
  // Counts distinct file stems: two files named utils.py count once, and modules that are only
  // imported do not count.
  record::set(report, "module_count", json::Value(static_cast<int64_t>(keys.size())));
  return report;
}

}  // namespace quarrin::code
