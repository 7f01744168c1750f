/*
 * Reads the facts for chunks out of one syntax tree and the lines of its source. Segments come
 * from the split lines, while signatures, annotations and calls go through the one SourceRenderer.
 * get_calls walks a subtree and lets call_record render each call once, remembering the outcome
 * per node in call_index_, so later walks over the same nodes get the same indices. Rendering
 * failures do not stop the work: the item concerned is shortened, left blank or dropped.
 */
#include "code/skelby/python_metadata.h"

#include <algorithm>

#include "common/pystr.h"

namespace quarrin::code {
namespace {

bool is_function(NodeKind kind) {
  return kind == NodeKind::kFunctionDef || kind == NodeKind::kAsyncFunctionDef;
}

}  // namespace

// call_index_ has one slot per node so that a NodeId can index it directly; lines_ holds views
// into the content, not copies.
PythonMetadata::PythonMetadata(const SyntaxTree& tree, std::string_view content, SourceHost& host)
    : tree_(tree),
      lines_(pystr::splitlines_views(content)),
      renderer_(tree, host),
      call_index_(tree.size(), kUnknown) {}

std::string PythonMetadata::get_segment(int64_t start_line, std::optional<int64_t> end_line) const {
  const auto count = static_cast<int64_t>(lines_.size());
  int64_t begin = std::max<int64_t>(start_line - 1, 0);
  int64_t end = end_line ? std::min(*end_line, count) : count;
  std::string out;
  for (int64_t i = begin; i < end; ++i) {
    if (i > begin) out.push_back('\n');
    out.append(lines_[static_cast<size_t>(i)]);
  }
  return out;
}

std::string PythonMetadata::get_signature(NodeId def) {
  const SyntaxNode& n = tree_.node(def);
  if (!is_function(n.kind)) return {};
  std::optional<std::string> line = renderer_.definition_first_line(def);
  if (!line) return std::string(n.text);
  // Drops the whole run of colons at the end: "def f():" becomes "def f()". npos means that
  // nothing but colons was there, or nothing at all.
  size_t keep = line->find_last_not_of(':');
  line->resize(keep == std::string::npos ? 0 : keep + 1);
  return std::move(*line);
}

std::vector<ParameterRecord> PythonMetadata::get_parameters(NodeId def) {
  std::vector<ParameterRecord> out;
  if (!is_function(tree_.kind(def))) return out;
  NodeId args = tree_.slot_node(def, kDefArgs);
  if (args == kNoNode) return out;
  for (NodeId arg : tree_.slot(args, kArgsArgs)) {
    // Added before the annotation is looked at, so a parameter whose annotation fails to render
    // keeps its place with the name alone.
    ParameterRecord& record = out.emplace_back();
    record.name = std::string(tree_.node(arg).text);
    NodeId annotation = tree_.slot_node(arg, kArgAnnotation);
    if (annotation == kNoNode) continue;
    if (std::optional<std::string> text = renderer_.render(annotation)) {
      record.has_type = true;
      record.type = std::move(*text);
    }
  }
  return out;
}

std::string PythonMetadata::get_return_type(NodeId def) {
  if (!is_function(tree_.kind(def))) return {};
  NodeId returns = tree_.slot_node(def, kDefReturns);
  if (returns == kNoNode) return {};
  std::optional<std::string> text = renderer_.render(returns);
  return text ? std::move(*text) : std::string();
}

int32_t PythonMetadata::call_record(NodeId call) {
  // The reference stays valid through the rendering below because call_index_ is never resized
  // after construction.
  int32_t& index = call_index_[call];
  if (index != kUnknown) return index;
  // Set before any rendering, so each early return leaves the failure cached and the call is not
  // tried again.
  index = kFailed;
  CallRecord record;
  std::optional<std::string> target = renderer_.render(tree_.slot_node(call, kCallFunc));
  if (!target) return kFailed;
  record.target = std::move(*target);
  record.line = tree_.node(call).lineno;
  bool first = true;
  for (NodeId arg : tree_.slot(call, kCallArgs)) {
    std::optional<std::string> text = renderer_.render(arg);
    if (!text) return kFailed;
    if (!first) record.parameters_passed.append(", ");
    first = false;
    record.parameters_passed.append(*text);
  }
  // Keywords follow the positional arguments under the same comma flag: f(x, k=y, **m) gives the
  // target "f" and the parameters "x, k=y".
  for (NodeId keyword : tree_.slot(call, kCallKeywords)) {
    const SyntaxNode& k = tree_.node(keyword);
    if (!k.has_text) continue;  // a `**mapping` argument is left out
    std::optional<std::string> text = renderer_.render(tree_.slot_node(keyword, kValue));
    if (!text) return kFailed;
    if (!first) record.parameters_passed.append(", ");
    first = false;
    record.parameters_passed.append(k.text);
    record.parameters_passed.push_back('=');
    record.parameters_passed.append(*text);
  }
  // Records are only ever appended, so an index that was handed out keeps naming the same record.
  index = static_cast<int32_t>(calls_.size());
  calls_.push_back(std::move(record));
  return index;
}

void PythonMetadata::get_calls(NodeId node, std::vector<uint32_t>& out) {
  queue_.clear();
  queue_.push_back(node);
  // The queue is a vector read by a moving head, and its size is read again each round because
  // children are added meanwhile. For a(b(x)) the record of a comes before that of b.
  for (size_t head = 0; head < queue_.size(); ++head) {
    NodeId id = queue_[head];
    if (tree_.kind(id) == NodeKind::kCall) {
      int32_t index = call_record(id);
      if (index >= 0) out.push_back(static_cast<uint32_t>(index));
    }
    // Children are queued even when the call itself failed to render, so calls inside it can still
    // be listed.
    for (NodeId child : tree_.children(id)) {
      if (child != kNoNode) queue_.push_back(child);
    }
  }
}

std::vector<std::string> PythonMetadata::get_external_imports() const {
  std::vector<std::string> names;
  // "a.b.c" gives "a"; a name without a dot is kept whole, since find then returns npos.
  auto top_level = [](std::string_view dotted) { return std::string(dotted.substr(0, dotted.find('.'))); };
  for (NodeId id = 0; id < tree_.size(); ++id) {
    const SyntaxNode& n = tree_.node(id);
    if (n.kind == NodeKind::kImport) {
      for (NodeId alias : tree_.slot(id, kImportNames)) names.push_back(top_level(tree_.node(alias).text));
    } else if (n.kind == NodeKind::kImportFrom) {
      if (n.level == 0 && n.has_text && !n.text.empty()) names.push_back(top_level(n.text));
    }
  }
  // UTF-8 byte order is code point order.
  std::sort(names.begin(), names.end());
  // unique removes only neighbouring duplicates, so it depends on the sort before it.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace quarrin::code
