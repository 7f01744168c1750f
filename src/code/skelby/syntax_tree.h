// SyntaxTree: a read-only copy of one Python module's abstract syntax tree,
// as the host's `ast` module parsed it, in the shape the chunker needs.
//
// The host parses; the Python-facing layer (bindings/support/host_syntax_tree.*)
// copies the tree into this form, and everything after that (the walk, the
// renderings, the chunk records) runs on it without touching Python.
//
// What is kept of each node:
// - its kind, for the node kinds the chunker and the renderer tell apart
//   (every other node is kOther, or kStatement for other statements);
// - its children in the order of `ast.iter_child_nodes`: fields in the
//   order the abstract grammar declares them, list items in list order.
//   Expression contexts (Load, Store, Del) and the operators of BinOp,
//   UnaryOp and BoolOp are left out: they are leaves that never hold a call,
//   so the relative order of everything else is unchanged. A None item of a
//   list field (a dict key of `**x`, a keyword-only parameter without a
//   default) is kept as kNoNode so that lists stay aligned; walks skip it;
// - for the kinds the renderer writes, its named fields as slots, each a
//   run of its children (SlotName below);
// - a few scalars: names, the import level, operator codes, constant
//   classes, line numbers of statements and calls.
//
// Text fields are views into strings owned by the host's tree: they stay
// valid as long as the caller keeps that tree alive and unchanged.
//
// Thread safety: a built tree is immutable and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quarrin::code {

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

enum class NodeKind : uint8_t {
  kOther,  // a node nothing here tells apart (withitem, pattern, handler, ...)
  // Statements.
  kModule,
  kFunctionDef,
  kAsyncFunctionDef,
  kClassDef,
  kImport,
  kImportFrom,
  kAssign,
  kPass,
  kExpr,
  kStatement,  // any other statement
  // Expressions.
  kBoolOp,
  kNamedExpr,
  kBinOp,
  kUnaryOp,
  kLambda,
  kIfExp,
  kDict,
  kSet,
  kListComp,
  kSetComp,
  kDictComp,
  kGeneratorExp,
  kAwait,
  kYield,
  kYieldFrom,
  kCompare,
  kCall,
  kFormattedValue,
  kJoinedStr,
  kConstant,
  kAttribute,
  kSubscript,
  kStarred,
  kName,
  kList,
  kTuple,
  kSlice,
  // Parts of expressions and definitions.
  kArguments,
  kArg,
  kKeyword,
  kAlias,
  kComprehension,
  kCompareOp,  // one item of Compare.ops; its flag is the operator
};

// Operator codes (SyntaxNode::flag of kBinOp, kUnaryOp, kBoolOp, kCompareOp).
enum class Operator : uint8_t {
  kNone,
  // BinOp
  kAdd, kSub, kMult, kMatMult, kDiv, kMod, kLShift, kRShift, kBitOr, kBitXor, kBitAnd,
  kFloorDiv, kPow,
  // UnaryOp
  kInvert, kNot, kUAdd, kUSub,
  // BoolOp
  kAnd, kOr,
  // Compare
  kEq, kNotEq, kLt, kLtE, kGt, kGtE, kIs, kIsNot, kIn, kNotIn,
};

// The class of a Constant's value (SyntaxNode::flag of kConstant), plus
// kConstantU, or-ed in when the literal had a "u" prefix.
enum ConstantClass : uint8_t {
  kConstStr = 1,
  kConstBytes,
  kConstInt,
  kConstBool,
  kConstFloat,
  kConstComplex,
  kConstNone,
  kConstEllipsis,
  kConstOther,  // tuple or frozenset: only in trees not made by the parser
  kConstClassMask = 0x0F,
  kConstantU = 0x10,
};

// Named fields (slots) of the kinds the renderer writes; a kind's slots are
// numbered in the order below, and slot_names() gives their field names.
enum SlotName : uint8_t {
  // kCall
  kCallFunc = 0, kCallArgs, kCallKeywords,
  // kAttribute, kStarred, kAwait, kYield, kYieldFrom, kKeyword: one slot
  kValue = 0,
  // kSubscript
  kSubscriptValue = 0, kSubscriptSlice,
  // kList, kTuple, kSet
  kElts = 0,
  // kDict
  kDictKeys = 0, kDictValues,
  // kBinOp
  kBinOpLeft = 0, kBinOpRight,
  // kUnaryOp
  kUnaryOperand = 0,
  // kBoolOp
  kBoolValues = 0,
  // kCompare
  kCompareLeft = 0, kCompareOps, kCompareComparators,
  // kIfExp
  kIfTest = 0, kIfBody, kIfOrelse,
  // kLambda
  kLambdaArgs = 0, kLambdaBody,
  // kNamedExpr
  kNamedTarget = 0, kNamedValue,
  // kListComp, kSetComp, kGeneratorExp
  kCompElt = 0, kCompGenerators,
  // kDictComp
  kDictCompKey = 0, kDictCompValue, kDictCompGenerators,
  // kComprehension
  kForTarget = 0, kForIter, kForIfs,
  // kSlice
  kSliceLower = 0, kSliceUpper, kSliceStep,
  // kArguments
  kPosOnlyArgs = 0, kArgsArgs, kVarArg, kKwOnlyArgs, kKwDefaults, kKwArg, kDefaults,
  // kArg
  kArgAnnotation = 0,
  // kFunctionDef, kAsyncFunctionDef. kDefTypeParams stays empty where the
  // host's nodes have no such field (before type parameter syntax).
  kDefArgs = 0, kDefBody, kDefDecorators, kDefReturns, kDefTypeParams,
  // kClassDef, kModule
  kBody = 0,
  // kImport, kImportFrom
  kImportNames = 0,
};

// The field names of `kind`'s slots, in slot order (empty for kinds without).
std::span<const std::string_view> slot_names(NodeKind kind);

struct SyntaxNode {
  NodeKind kind = NodeKind::kOther;
  uint8_t flag = 0;         // Operator, ConstantClass, or 1 for an async comprehension
  bool has_lines = false;   // lineno and end_lineno were read (statements, calls)
  bool holds_fstring = false;  // this node or one below it is a kJoinedStr
  // This node or one below it is an int constant beyond 64 bits, whose
  // repr() the host may refuse (its limit on digits in int-to-str).
  bool holds_large_int = false;
  int32_t level = 0;        // kImportFrom: the number of leading dots
  uint32_t height = 1;      // 1 for a leaf, else 1 + the greatest child height
  int64_t lineno = 0;
  int64_t end_lineno = 0;
  uint32_t children_begin = 0;
  uint32_t children_end = 0;
  uint32_t slots_begin = 0;  // index of this node's first slot bound pair
  // Names: FunctionDef/ClassDef name, Name id, Attribute attr, arg and
  // keyword arg, alias name, ImportFrom module. has_text is false for a
  // None value (a keyword of `**x`, `from . import x`).
  std::string_view text;
  bool has_text = false;
};

class SyntaxTree {
 public:
  SyntaxTree() = default;
  SyntaxTree(const SyntaxTree&) = delete;
  SyntaxTree& operator=(const SyntaxTree&) = delete;
  SyntaxTree(SyntaxTree&&) = default;
  SyntaxTree& operator=(SyntaxTree&&) = default;

  // ---- Building (the Python-facing reader) ----
  // Adds a node and returns its id; the first node added is the root.
  NodeId add_node(NodeKind kind);
  // Opens the child list of `parent`. All children of one parent are added
  // between open_children and close_children, with no other parent's in
  // between; every child id must be greater than its parent's.
  void open_children(NodeId parent);
  void add_child(NodeId child);  // kNoNode for a None list item
  // Marks the children added from now on, up to end_slot, as slot `slot`.
  void begin_slot(NodeId parent, uint8_t slot);
  void end_slot(NodeId parent, uint8_t slot);
  void close_children(NodeId parent);
  // Works out heights, holds_fstring and holds_large_int (from the flags of
  // the large constants themselves). Call once, after the last node.
  void finish();
  void reserve(size_t nodes);

  // ---- Reading ----
  size_t size() const { return nodes_.size(); }
  NodeId root() const { return 0; }
  SyntaxNode& node(NodeId id) { return nodes_[id]; }
  const SyntaxNode& node(NodeId id) const { return nodes_[id]; }
  NodeKind kind(NodeId id) const { return nodes_[id].kind; }
  // All children, in walk order; may hold kNoNode.
  std::span<const NodeId> children(NodeId id) const;
  // The children of one slot; empty when the field was None or missing.
  std::span<const NodeId> slot(NodeId id, uint8_t slot) const;
  // The single node of a slot, or kNoNode when it is empty.
  NodeId slot_node(NodeId id, uint8_t slot) const;

 private:
  std::vector<SyntaxNode> nodes_;
  std::vector<NodeId> children_;
  std::vector<uint32_t> slot_bounds_;  // begin, end pairs into children_
};

}  // namespace quarrin::code
