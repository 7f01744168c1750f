/*
 * Stores a syntax tree in three flat vectors: the nodes, one child list shared by all of them, and
 * begin and end bounds that cut a node's children into slots. A builder adds a node, opens its
 * child list, marks slots around the children it adds and closes the list; finish() then runs once
 * over the whole tree. slot_names() fixes how many slots a kind has, and both add_node() and
 * slot() rely on it. The reading methods return spans into the child list, which adding more
 * children may invalidate.
 */
#include "code/skelby/syntax_tree.h"

#include <algorithm>
#include <array>

namespace quarrin::code {
namespace {

using Names = std::span<const std::string_view>;

// Positions in these arrays are the slot numbers of SlotName, so both must change together:
// kKwDefaults is 4, and "kw_defaults" stands at index 4 of kArgumentsSlots. Static storage keeps
// the spans that slot_names() returns valid.
constexpr std::array<std::string_view, 3> kCallSlots{"func", "args", "keywords"};
constexpr std::array<std::string_view, 1> kValueSlots{"value"};
constexpr std::array<std::string_view, 2> kSubscriptSlots{"value", "slice"};
constexpr std::array<std::string_view, 1> kEltsSlots{"elts"};
constexpr std::array<std::string_view, 2> kDictSlots{"keys", "values"};
constexpr std::array<std::string_view, 2> kBinOpSlots{"left", "right"};
constexpr std::array<std::string_view, 1> kUnarySlots{"operand"};
constexpr std::array<std::string_view, 1> kBoolSlots{"values"};
constexpr std::array<std::string_view, 3> kCompareSlots{"left", "ops", "comparators"};
constexpr std::array<std::string_view, 3> kIfExpSlots{"test", "body", "orelse"};
constexpr std::array<std::string_view, 2> kLambdaSlots{"args", "body"};
constexpr std::array<std::string_view, 2> kNamedSlots{"target", "value"};
constexpr std::array<std::string_view, 2> kCompSlots{"elt", "generators"};
constexpr std::array<std::string_view, 3> kDictCompSlots{"key", "value", "generators"};
constexpr std::array<std::string_view, 3> kForSlots{"target", "iter", "ifs"};
constexpr std::array<std::string_view, 3> kSliceSlots{"lower", "upper", "step"};
constexpr std::array<std::string_view, 7> kArgumentsSlots{
    "posonlyargs", "args", "vararg", "kwonlyargs", "kw_defaults", "kwarg", "defaults"};
constexpr std::array<std::string_view, 1> kArgSlots{"annotation"};
constexpr std::array<std::string_view, 5> kDefSlots{"args", "body", "decorator_list", "returns",
                                                   "type_params"};
constexpr std::array<std::string_view, 1> kBodySlots{"body"};
constexpr std::array<std::string_view, 1> kImportSlots{"names"};

}  // namespace

std::span<const std::string_view> slot_names(NodeKind kind) {
  switch (kind) {
    case NodeKind::kCall: return kCallSlots;
    case NodeKind::kAttribute:
    case NodeKind::kStarred:
    case NodeKind::kAwait:
    case NodeKind::kYield:
    case NodeKind::kYieldFrom:
    case NodeKind::kKeyword: return kValueSlots;
    case NodeKind::kSubscript: return kSubscriptSlots;
    case NodeKind::kList:
    case NodeKind::kTuple:
    case NodeKind::kSet: return kEltsSlots;
    case NodeKind::kDict: return kDictSlots;
    case NodeKind::kBinOp: return kBinOpSlots;
    case NodeKind::kUnaryOp: return kUnarySlots;
    case NodeKind::kBoolOp: return kBoolSlots;
    case NodeKind::kCompare: return kCompareSlots;
    case NodeKind::kIfExp: return kIfExpSlots;
    case NodeKind::kLambda: return kLambdaSlots;
    case NodeKind::kNamedExpr: return kNamedSlots;
    case NodeKind::kListComp:
    case NodeKind::kSetComp:
    case NodeKind::kGeneratorExp: return kCompSlots;
    case NodeKind::kDictComp: return kDictCompSlots;
    case NodeKind::kComprehension: return kForSlots;
    case NodeKind::kSlice: return kSliceSlots;
    case NodeKind::kArguments: return kArgumentsSlots;
    case NodeKind::kArg: return kArgSlots;
    case NodeKind::kFunctionDef:
    case NodeKind::kAsyncFunctionDef: return kDefSlots;
    case NodeKind::kClassDef:
    case NodeKind::kModule: return kBodySlots;
    case NodeKind::kImport:
    case NodeKind::kImportFrom: return kImportSlots;
    // With no names a kind gets no bounds, and slot() answers empty for it whatever the slot
    // number.
    default: return {};
  }
}

// The id is the node's index. Room for bounds is set by the kind given here, so the kind must not
// change later to one with more slots. If a module (one slot) comes first and a call (three)
// second, the call's bounds start at 2 and take six entries.
NodeId SyntaxTree::add_node(NodeKind kind) {
  NodeId id = static_cast<NodeId>(nodes_.size());
  SyntaxNode& n = nodes_.emplace_back();
  n.kind = kind;
  n.slots_begin = static_cast<uint32_t>(slot_bounds_.size());
  // Every slot starts empty: begin == end.
  slot_bounds_.resize(slot_bounds_.size() + 2 * slot_names(kind).size(), 0);
  return id;
}

void SyntaxTree::open_children(NodeId parent) {
  SyntaxNode& n = nodes_[parent];
  // Both ends are set, so a parent stays empty until close_children() moves the end.
  n.children_begin = n.children_end = static_cast<uint32_t>(children_.size());
}

void SyntaxTree::add_child(NodeId child) { children_.push_back(child); }

void SyntaxTree::begin_slot(NodeId parent, uint8_t slot) {
  // The slot number is not checked: one beyond the kind's slots would overwrite another node's
  // bounds or run past the vector. With bounds starting at 2, slot 1 has its begin at 4 and its
  // end at 5.
  slot_bounds_[nodes_[parent].slots_begin + 2 * slot] = static_cast<uint32_t>(children_.size());
}

void SyntaxTree::end_slot(NodeId parent, uint8_t slot) {
  slot_bounds_[nodes_[parent].slots_begin + 2 * slot + 1] = static_cast<uint32_t>(children_.size());
}

void SyntaxTree::close_children(NodeId parent) {
  nodes_[parent].children_end = static_cast<uint32_t>(children_.size());
}

void SyntaxTree::finish() {
  // Children always have greater ids than their parents, so one pass from
  // the last node up sees every child before its parent.
  for (size_t i = nodes_.size(); i-- > 0;) {
    // For a + f(b), the names have height 1, the call 2 and the sum 3.
    SyntaxNode& n = nodes_[i];
    uint32_t height = 0;
    bool fstring = n.kind == NodeKind::kJoinedStr;
    // Starts from the node's own flag, which the reader must have set before this pass.
    bool large_int = n.holds_large_int;
    for (uint32_t c = n.children_begin; c < n.children_end; ++c) {
      NodeId child = children_[c];
      // kNoNode is no index into nodes_, so it has to be skipped before the lookups below.
      if (child == kNoNode) continue;
      height = std::max(height, nodes_[child].height);
      fstring = fstring || nodes_[child].holds_fstring;
      large_int = large_int || nodes_[child].holds_large_int;
    }
    n.height = height + 1;
    n.holds_fstring = fstring;
    n.holds_large_int = large_int;
  }
}

void SyntaxTree::reserve(size_t nodes) {
  nodes_.reserve(nodes);
  // Only a first estimate, as kNoNode items take places here without being nodes; the vector still
  // grows when needed.
  children_.reserve(nodes);
}

std::span<const NodeId> SyntaxTree::children(NodeId id) const {
  const SyntaxNode& n = nodes_[id];
  return {children_.data() + n.children_begin, n.children_end - n.children_begin};
}

std::span<const NodeId> SyntaxTree::slot(NodeId id, uint8_t slot) const {
  const SyntaxNode& n = nodes_[id];
  // True exactly when `slot` is not below the number of slots. With one slot, slot 0 gives 1 >= 2
  // and is read, while slot 1 gives 3 >= 2 and is empty.
  if (2u * slot + 1 >= 2u * slot_names(n.kind).size()) return {};
  uint32_t begin = slot_bounds_[n.slots_begin + 2 * slot];
  uint32_t end = slot_bounds_[n.slots_begin + 2 * slot + 1];
  // Covers slots never marked (0 and 0) and slots begun but not ended, where the unsigned
  // subtraction below could wrap around.
  if (end <= begin) return {};
  return {children_.data() + begin, end - begin};
}

NodeId SyntaxTree::slot_node(NodeId id, uint8_t slot) const {
  // `this->` is needed because the parameter hides the method of the same name. A first item that
  // is itself kNoNode looks the same to the caller as an empty slot.
  std::span<const NodeId> items = this->slot(id, slot);
  return items.empty() ? kNoNode : items.front();
}

}  // namespace quarrin::code
