/*
 * Writes expressions and the first line of function definitions as Python source, matching the
 * host's unparser, and asks the host for what it does not write itself. render and
 * definition_first_line choose between the two by the height of the node. emit recurses through
 * the tree, appending to one string and passing down how tightly the context binds, from which
 * each node decides on its own parentheses. A false result travels straight up and leaves partial
 * text behind, so the entry points drop the string. Host renderings are cached by node, failures
 * included.
 */
#include "code/skelby/source_renderer.h"

#include <string_view>

namespace quarrin::code {
namespace {

// The unparser's precedence levels, lowest binding first.
enum Precedence : int {
  // The order and the unbroken numbering both matter: emit compares levels with ">" and next()
  // steps to the following one. Numbering starts at 1 because operator_text uses 0 for "no
  // operator".
  kNamedExpr = 1,
  kTuple,
  kYield,
  // The level of conditionals and lambdas, and the one passed for ordinary positions such as
  // arguments and list items. A tuple, yield or named expression binds more loosely and gets
  // parentheses there.
  kTest,
  kOr,
  kAnd,
  kNot,
  kCmp,
  kExpr,  // also "|"
  kBxor,
  kBand,
  kShift,
  kArith,
  kTerm,
  kFactor,
  kPower,
  kAwait,
  // Demanded of a node that something is attached to, as in x.y or x(): any operator expression
  // there is put in parentheses.
  kAtom,
};

// One level tighter, used to put parentheses around an operand that binds only as tightly as its
// parent. Stops at kAtom, which long chains of "and" or "or" can reach.
int next(int precedence) { return precedence < kAtom ? precedence + 1 : kAtom; }

struct OperatorText {
  std::string_view text;
  int precedence;
};

// kNone and values outside the enumeration fall through to the last return, whose precedence 0
// tells the caller that there is no operator to write.
OperatorText operator_text(uint8_t flag) {
  switch (static_cast<Operator>(flag)) {
    case Operator::kAdd: return {"+", kArith};
    case Operator::kSub: return {"-", kArith};
    case Operator::kMult: return {"*", kTerm};
    case Operator::kMatMult: return {"@", kTerm};
    case Operator::kDiv: return {"/", kTerm};
    case Operator::kMod: return {"%", kTerm};
    case Operator::kLShift: return {"<<", kShift};
    case Operator::kRShift: return {">>", kShift};
    case Operator::kBitOr: return {"|", kExpr};
    case Operator::kBitXor: return {"^", kBxor};
    case Operator::kBitAnd: return {"&", kBand};
    case Operator::kFloorDiv: return {"//", kTerm};
    case Operator::kPow: return {"**", kPower};
    case Operator::kInvert: return {"~", kFactor};
    case Operator::kNot: return {"not", kNot};
    case Operator::kUAdd: return {"+", kFactor};
    case Operator::kUSub: return {"-", kFactor};
    case Operator::kAnd: return {"and", kAnd};
    case Operator::kOr: return {"or", kOr};
    case Operator::kEq: return {"==", kCmp};
    case Operator::kNotEq: return {"!=", kCmp};
    case Operator::kLt: return {"<", kCmp};
    case Operator::kLtE: return {"<=", kCmp};
    case Operator::kGt: return {">", kCmp};
    case Operator::kGtE: return {">=", kCmp};
    case Operator::kIs: return {"is", kCmp};
    case Operator::kIsNot: return {"is not", kCmp};
    case Operator::kIn: return {"in", kCmp};
    case Operator::kNotIn: return {"not in", kCmp};
    case Operator::kNone: break;
  }
  return {"", 0};
}

// Text without a newline is returned whole, since substr accepts npos as the length.
std::string first_line(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

}  // namespace

SourceHost::~SourceHost() = default;

SourceRenderer::SourceRenderer(const SyntaxTree& tree, SourceHost& host) : tree_(tree), host_(host) {}

// An empty result is stored like any other, so a node the host could not render is not sent to it
// again.
const std::optional<std::string>& SourceRenderer::host_render(NodeId id) {
  auto found = host_cache_.find(id);
  if (found != host_cache_.end()) return found->second;
  return host_cache_.emplace(id, host_.unparse(id)).first->second;
}

std::optional<std::string> SourceRenderer::render(NodeId id) {
  // The limit also bounds how deep emit can recurse, as a higher node goes to the host whole.
  if (tree_.node(id).height > kHostRenderHeight) return host_render(id);
  std::string out;
  // Starting at kTest means that a tuple rendered on its own has parentheses: (a, b), not a, b.
  if (!emit(id, kTest, out)) return std::nullopt;
  return out;
}

bool SourceRenderer::fstrings_render(NodeId id) {
  // Every outermost f-string below `id` must render on its own; the host
  // writes a nested one as part of the f-string around it.
  const SyntaxNode& n = tree_.node(id);
  // Skips whole subtrees without an f-string, so a definition that has none costs a single test.
  if (!n.holds_fstring) return true;
  // The result stays in the cache, and emit picks it up from there when the same f-string stands
  // in the header.
  if (n.kind == NodeKind::kJoinedStr) return host_render(id).has_value();
  for (NodeId child : tree_.children(id)) {
    if (child != kNoNode && !fstrings_render(child)) return false;
  }
  return true;
}

std::optional<std::string> SourceRenderer::definition_first_line(NodeId def) {
  const SyntaxNode& n = tree_.node(def);
  // The host may fail on a deep definition or on a large int anywhere in
  // it, body included: such definitions are rendered by the host, whole.
  if (n.height > kHostRenderHeight || n.holds_large_int) {
    const std::optional<std::string>& whole = host_render(def);
    if (!whole) return std::nullopt;
    return first_line(*whole);
  }
  // Rendering the whole definition fails only where one of its f-strings
  // does (the depth check above covers the rest), body included.
  if (!fstrings_render(def)) return std::nullopt;
  std::string out;
  std::span<const NodeId> decorators = tree_.slot(def, kDefDecorators);
  // With a decorator the first line of the rendering is that decorator, so the header is not
  // written at all.
  if (!decorators.empty()) {
    out.push_back('@');
    if (!emit(decorators.front(), kTest, out)) return std::nullopt;
  } else {
    out.append(n.kind == NodeKind::kAsyncFunctionDef ? "async def " : "def ");
    out.append(n.text);
    // Type parameters are rare, and how they are written has grown with
    // the host's versions (bounds, then defaults): each is the host's own
    // rendering, through the fallback at the end of emit().
    std::span<const NodeId> type_params = tree_.slot(def, kDefTypeParams);
    if (!type_params.empty()) {
      out.push_back('[');
      if (!emit_joined(type_params, kTest, out)) return std::nullopt;
      out.push_back(']');
    }
    out.push_back('(');
    NodeId args = tree_.slot_node(def, kDefArgs);
    if (args != kNoNode && !emit_arguments(args, out)) return std::nullopt;
    out.push_back(')');
    NodeId returns = tree_.slot_node(def, kDefReturns);
    if (returns != kNoNode) {
      out.append(" -> ");
      if (!emit(returns, kTest, out)) return std::nullopt;
    }
    out.push_back(':');
  }
  // Host renderings inside the text may bring line breaks of their own; what follows the first one
  // is dropped.
  return first_line(out);
}

bool SourceRenderer::emit_joined(std::span<const NodeId> items, int precedence, std::string& out) {
  bool first = true;
  for (NodeId item : items) {
    if (!first) out.append(", ");
    first = false;
    if (!emit(item, precedence, out)) return false;
  }
  return true;
}

bool SourceRenderer::emit_items(std::span<const NodeId> items, std::string& out) {
  // A one-item sequence keeps its trailing comma.
  if (items.size() == 1) {
    if (!emit(items.front(), kTest, out)) return false;
    out.push_back(',');
    return true;
  }
  // Zero items write nothing and succeed; an empty tuple gets its "()" from the parentheses that
  // emit adds.
  return emit_joined(items, kTest, out);
}

bool SourceRenderer::emit_comprehensions(NodeId id, uint8_t slot, std::string& out) {
  // No separator is needed, because each generator writes its own leading space before "for" or
  // "async for".
  for (NodeId gen : tree_.slot(id, slot)) {
    if (!emit(gen, kTest, out)) return false;
  }
  return true;
}

// Writes a parameter list in the order Python requires: positional-only, "/", ordinary, "*",
// keyword-only, "**". Serves both def headers and lambdas; the caller supplies whatever stands
// around the list.
bool SourceRenderer::emit_arguments(NodeId id, std::string& out) {
  std::span<const NodeId> posonly = tree_.slot(id, kPosOnlyArgs);
  std::span<const NodeId> args = tree_.slot(id, kArgsArgs);
  std::span<const NodeId> defaults = tree_.slot(id, kDefaults);
  const size_t total = posonly.size() + args.size();
  // Defaults belong to the last positional parameters.
  const size_t first_default = total >= defaults.size() ? total - defaults.size() : 0;
  bool first = true;
  for (size_t i = 0; i < total; ++i) {
    NodeId arg = i < posonly.size() ? posonly[i] : args[i - posonly.size()];
    if (!first) out.append(", ");
    first = false;
    if (!emit(arg, kTest, out)) return false;
    if (i >= first_default && i - first_default < defaults.size()) {
      out.push_back('=');
      if (!emit(defaults[i - first_default], kTest, out)) return false;
    }
    // Comes after the default, so the slash follows the complete last positional-only parameter.
    // Without such parameters the size is 0, which i + 1 never equals.
    if (i + 1 == posonly.size()) out.append(", /");
  }
  NodeId vararg = tree_.slot_node(id, kVarArg);
  std::span<const NodeId> kwonly = tree_.slot(id, kKwOnlyArgs);
  // Keyword-only parameters need a star before them even when there is no *args, as in (a, *, k);
  // without it they would read as ordinary ones.
  if (vararg != kNoNode || !kwonly.empty()) {
    if (!first) out.append(", ");
    first = false;
    out.push_back('*');
    if (vararg != kNoNode) {
      out.append(tree_.node(vararg).text);
      NodeId annotation = tree_.slot_node(vararg, kArgAnnotation);
      if (annotation != kNoNode) {
        out.append(": ");
        if (!emit(annotation, kTest, out)) return false;
      }
    }
  }
  std::span<const NodeId> kw_defaults = tree_.slot(id, kKwDefaults);
  // The two lists run in parallel, with kNoNode marking a parameter that has no default. A comma
  // is right every time, since the star has already been written.
  for (size_t i = 0; i < kwonly.size() && i < kw_defaults.size(); ++i) {
    out.append(", ");
    if (!emit(kwonly[i], kTest, out)) return false;
    if (kw_defaults[i] != kNoNode) {
      out.push_back('=');
      if (!emit(kw_defaults[i], kTest, out)) return false;
    }
  }
  NodeId kwarg = tree_.slot_node(id, kKwArg);
  if (kwarg != kNoNode) {
    // first is still true only when nothing came before, as in (**k).
    if (!first) out.append(", ");
    out.append("**");
    out.append(tree_.node(kwarg).text);
    NodeId annotation = tree_.slot_node(kwarg, kArgAnnotation);
    if (annotation != kNoNode) {
      out.append(": ");
      if (!emit(annotation, kTest, out)) return false;
    }
  }
  return true;
}

// Appends the source of one node. precedence is the loosest binding the context accepts without
// parentheses: in (a + b) * c the product asks kTerm of its left side, the sum binds at kArith,
// which is lower, and so it is wrapped. Names, calls and bracketed forms ignore the level. On
// false, out may already hold part of the text.
bool SourceRenderer::emit(NodeId id, int precedence, std::string& out) {
  const SyntaxNode& n = tree_.node(id);
  // Appends "(" when `open` holds, and returns whether ")" is owed.
  auto open_if = [&out](bool open) {
    if (open) out.push_back('(');
    return open;
  };
  switch (n.kind) {
    case NodeKind::kName:
      out.append(n.text);
      return true;

    case NodeKind::kConstant: {
      // The flag byte also carries the kConstantU mark, so the class has to be masked out before
      // it is compared.
      const uint8_t cls = n.flag & kConstClassMask;
      if (cls == kConstEllipsis) {
        out.append("...");
        return true;
      }
      // Leaves the switch with nothing written, so the host renders the constant at the end.
      if (cls == kConstOther) break;
      std::optional<std::string> text = host_.constant_text(id);
      if (!text) return false;
      if (n.flag & kConstantU) out.push_back('u');
      out.append(*text);
      return true;
    }

    case NodeKind::kAttribute: {
      NodeId value = tree_.slot_node(id, kValue);
      // kAtom keeps the receiver together: (a + b).real would otherwise attach the attribute to b
      // alone.
      if (!emit(value, kAtom, out)) return false;
      // "3.real" would read as a float: the unparser writes "3 .real"
      // (for bools too, which are ints).
      const SyntaxNode& v = tree_.node(value);
      if (v.kind == NodeKind::kConstant) {
        const uint8_t cls = v.flag & kConstClassMask;
        if (cls == kConstInt || cls == kConstBool) out.push_back(' ');
      }
      out.push_back('.');
      out.append(n.text);
      return true;
    }

    case NodeKind::kCall: {
      if (!emit(tree_.slot_node(id, kCallFunc), kAtom, out)) return false;
      out.push_back('(');
      bool comma = false;
      for (NodeId arg : tree_.slot(id, kCallArgs)) {
        if (comma) out.append(", ");
        comma = true;
        // A generator expression brings its own parentheses, so as the sole argument it is written
        // f((x for x in y)).
        if (!emit(arg, kTest, out)) return false;
      }
      for (NodeId keyword : tree_.slot(id, kCallKeywords)) {
        if (comma) out.append(", ");
        comma = true;
        if (!emit(keyword, kTest, out)) return false;
      }
      out.push_back(')');
      return true;
    }

    case NodeKind::kKeyword:
      // A keyword without a name is a ** argument of the call.
      if (n.has_text) {
        out.append(n.text);
        out.push_back('=');
      } else {
        out.append("**");
      }
      return emit(tree_.slot_node(id, kValue), kTest, out);

    case NodeKind::kStarred:
      out.push_back('*');
      // Anything that binds more loosely than "|" is wrapped: *(a or b). Dictionary unpacking with
      // ** uses the same level.
      return emit(tree_.slot_node(id, kValue), kExpr, out);

    case NodeKind::kSubscript: {
      if (!emit(tree_.slot_node(id, kSubscriptValue), kAtom, out)) return false;
      out.push_back('[');
      NodeId slice = tree_.slot_node(id, kSubscriptSlice);
      // This gives d[a, b], and d[a,] for a single item. An empty tuple takes the other branch and
      // is written d[()].
      if (tree_.node(slice).kind == NodeKind::kTuple && !tree_.slot(slice, kElts).empty()) {
        // A non-empty tuple index is written without its parentheses.
        if (!emit_items(tree_.slot(slice, kElts), out)) return false;
      } else if (!emit(slice, kTest, out)) {
        return false;
      }
      out.push_back(']');
      return true;
    }

    case NodeKind::kSlice: {
      NodeId lower = tree_.slot_node(id, kSliceLower);
      NodeId upper = tree_.slot_node(id, kSliceUpper);
      NodeId step = tree_.slot_node(id, kSliceStep);
      // Missing bounds write nothing, but the first colon stays: x[:] has no parts, and x[::s] has
      // only a step.
      if (lower != kNoNode && !emit(lower, kTest, out)) return false;
      out.push_back(':');
      if (upper != kNoNode && !emit(upper, kTest, out)) return false;
      if (step != kNoNode) {
        out.push_back(':');
        if (!emit(step, kTest, out)) return false;
      }
      return true;
    }

    case NodeKind::kTuple: {
      std::span<const NodeId> elts = tree_.slot(id, kElts);
      // Empty parentheses are the only way to write an empty tuple, so they do not depend on the
      // context. Other tuples go bare where kTuple is passed, as for the target in "for a, b in
      // pairs".
      bool close = open_if(elts.empty() || precedence > kTuple);
      if (!emit_items(elts, out)) return false;
      if (close) out.push_back(')');
      return true;
    }

    case NodeKind::kList:
      out.push_back('[');
      if (!emit_joined(tree_.slot(id, kElts), kTest, out)) return false;
      out.push_back(']');
      return true;

    case NodeKind::kSet: {
      std::span<const NodeId> elts = tree_.slot(id, kElts);
      // "{}" would be an empty dict, so a set without elements is written as one that unpacks an
      // empty tuple.
      if (elts.empty()) {
        out.append("{*()}");
        return true;
      }
      out.push_back('{');
      if (!emit_joined(elts, kTest, out)) return false;
      out.push_back('}');
      return true;
    }

    case NodeKind::kDict: {
      std::span<const NodeId> keys = tree_.slot(id, kDictKeys);
      std::span<const NodeId> values = tree_.slot(id, kDictValues);
      out.push_back('{');
      for (size_t i = 0; i < keys.size() && i < values.size(); ++i) {
        if (i > 0) out.append(", ");
        if (keys[i] == kNoNode) {  // {**mapping}
          out.append("**");
          if (!emit(values[i], kExpr, out)) return false;
        } else {
          if (!emit(keys[i], kTest, out)) return false;
          out.append(": ");
          if (!emit(values[i], kTest, out)) return false;
        }
      }
      out.push_back('}');
      return true;
    }

    case NodeKind::kBinOp: {
      OperatorText op = operator_text(n.flag);
      // Tested before anything is written, because the host's text is appended to out as it
      // stands. The unary and boolean cases below keep the same order.
      if (op.precedence == 0) break;
      const bool right_assoc = static_cast<Operator>(n.flag) == Operator::kPow;
      bool close = open_if(precedence > op.precedence);
      // The side that does not associate is asked for one level more. a - (b - c) keeps its
      // parentheses while (a - b) - c loses them; for ** the sides swap, so (a ** b) ** c keeps
      // them and a ** (b ** c) does not.
      if (!emit(tree_.slot_node(id, kBinOpLeft), right_assoc ? next(op.precedence) : op.precedence,
                out)) {
        return false;
      }
      out.push_back(' ');
      out.append(op.text);
      out.push_back(' ');
      if (!emit(tree_.slot_node(id, kBinOpRight), right_assoc ? op.precedence : next(op.precedence),
                out)) {
        return false;
      }
      if (close) out.push_back(')');
      return true;
    }

    case NodeKind::kUnaryOp: {
      OperatorText op = operator_text(n.flag);
      if (op.precedence == 0) break;
      bool close = open_if(precedence > op.precedence);
      out.append(op.text);
      // Signs and "~" sit directly on the operand, while "not" needs the space to stay a word of
      // its own.
      if (op.precedence != kFactor) out.push_back(' ');
      if (!emit(tree_.slot_node(id, kUnaryOperand), op.precedence, out)) return false;
      if (close) out.push_back(')');
      return true;
    }

    case NodeKind::kBoolOp: {
      OperatorText op = operator_text(n.flag);
      if (op.precedence == 0) break;
      bool close = open_if(precedence > op.precedence);
      // The unparser raises the level for every operand in turn, so a
      // later operand may get parentheses an earlier one does not.
      int level = op.precedence;
      bool first = true;
      for (NodeId value : tree_.slot(id, kBoolValues)) {
        if (!first) {
          out.push_back(' ');
          out.append(op.text);
          out.push_back(' ');
        }
        first = false;
        // For "or" at level 5 the operands get 6, 7 and 8. "not" has level 7, so "a or not b"
        // stays bare, whereas a third operand is wrapped: "a or b or (not c)".
        level = next(level);
        if (!emit(value, level, out)) return false;
      }
      if (close) out.push_back(')');
      return true;
    }

    case NodeKind::kCompare: {
      bool close = open_if(precedence > kCmp);
      // Operands are asked for one level above kCmp, so (a < b) < c keeps its parentheses and is
      // not confused with the chain a < b < c.
      if (!emit(tree_.slot_node(id, kCompareLeft), next(kCmp), out)) return false;
      std::span<const NodeId> ops = tree_.slot(id, kCompareOps);
      std::span<const NodeId> comparators = tree_.slot(id, kCompareComparators);
      for (size_t i = 0; i < ops.size() && i < comparators.size(); ++i) {
        OperatorText op = operator_text(tree_.node(ops[i]).flag);
        // Fails instead of leaving the switch, since the left operand is already in out and the
        // host's text would land behind it.
        if (op.precedence == 0) return false;
        out.push_back(' ');
        out.append(op.text);
        out.push_back(' ');
        if (!emit(comparators[i], next(kCmp), out)) return false;
      }
      if (close) out.push_back(')');
      return true;
    }

    case NodeKind::kIfExp: {
      bool close = open_if(precedence > kTest);
      // The body and the test must bind tighter than a conditional, but the else part need not: "a
      // if b else c if d else e" is written bare, while a conditional in the body is wrapped.
      if (!emit(tree_.slot_node(id, kIfBody), next(kTest), out)) return false;
      out.append(" if ");
      if (!emit(tree_.slot_node(id, kIfTest), next(kTest), out)) return false;
      out.append(" else ");
      if (!emit(tree_.slot_node(id, kIfOrelse), kTest, out)) return false;
      if (close) out.push_back(')');
      return true;
    }

    case NodeKind::kLambda: {
      bool close = open_if(precedence > kTest);
      out.append("lambda");
      // Written to a string of its own to learn whether there are parameters at all: "lambda: x"
      // has no space before the colon, "lambda a: x" has one after the keyword.
      std::string params;
      NodeId args = tree_.slot_node(id, kLambdaArgs);
      if (args != kNoNode && !emit_arguments(args, params)) return false;
      if (!params.empty()) {
        out.push_back(' ');
        out.append(params);
      }
      out.append(": ");
      if (!emit(tree_.slot_node(id, kLambdaBody), kTest, out)) return false;
      if (close) out.push_back(')');
      return true;
    }

    case NodeKind::kNamedExpr: {
      // The levels passed in this code start at kTuple, above kNamedExpr, so the parentheses
      // appear in each of these contexts.
      bool close = open_if(precedence > kNamedExpr);
      if (!emit(tree_.slot_node(id, kNamedTarget), kAtom, out)) return false;
      out.append(" := ");
      // At kAtom even a simple sum is wrapped: (x := (a + b)).
      if (!emit(tree_.slot_node(id, kNamedValue), kAtom, out)) return false;
      if (close) out.push_back(')');
      return true;
    }

    case NodeKind::kAwait:
    case NodeKind::kYield: {
      const bool is_await = n.kind == NodeKind::kAwait;
      // await binds just below an atom, so it is wrapped as the receiver in (await x).y but not as
      // an operand of "+". yield binds more loosely than kTest and is wrapped even as a call
      // argument.
      bool close = open_if(precedence > (is_await ? kAwait : kYield));
      out.append(is_await ? "await" : "yield");
      NodeId value = tree_.slot_node(id, kValue);
      // A yield without a value is the bare keyword.
      if (value != kNoNode) {
        out.push_back(' ');
        if (!emit(value, kAtom, out)) return false;
      }
      if (close) out.push_back(')');
      return true;
    }

    case NodeKind::kYieldFrom: {
      NodeId value = tree_.slot_node(id, kValue);
      if (value == kNoNode) return false;  // the unparser raises ValueError
      bool close = open_if(precedence > kYield);
      out.append("yield from ");
      if (!emit(value, kAtom, out)) return false;
      if (close) out.push_back(')');
      return true;
    }

    case NodeKind::kListComp:
    case NodeKind::kSetComp:
    case NodeKind::kGeneratorExp: {
      // The three kinds share their slots and differ only in the brackets. These belong to the
      // expression itself, so precedence plays no part.
      const char open = n.kind == NodeKind::kListComp ? '[' : n.kind == NodeKind::kSetComp ? '{' : '(';
      const char close = open == '[' ? ']' : open == '{' ? '}' : ')';
      out.push_back(open);
      if (!emit(tree_.slot_node(id, kCompElt), kTest, out)) return false;
      if (!emit_comprehensions(id, kCompGenerators, out)) return false;
      out.push_back(close);
      return true;
    }

    case NodeKind::kDictComp:
      out.push_back('{');
      if (!emit(tree_.slot_node(id, kDictCompKey), kTest, out)) return false;
      out.append(": ");
      if (!emit(tree_.slot_node(id, kDictCompValue), kTest, out)) return false;
      if (!emit_comprehensions(id, kDictCompGenerators, out)) return false;
      out.push_back('}');
      return true;

    case NodeKind::kComprehension: {
      out.append(n.flag ? " async for " : " for ");
      // kTuple lets an unpacking target stand without parentheses: "for a, b in pairs".
      if (!emit(tree_.slot_node(id, kForTarget), kTuple, out)) return false;
      out.append(" in ");
      // One level above kTest wraps a conditional, as in "for x in (a if b else c)"; bare, its
      // "if" would read as a filter of the comprehension. The filters below use the same level.
      if (!emit(tree_.slot_node(id, kForIter), next(kTest), out)) return false;
      for (NodeId condition : tree_.slot(id, kForIfs)) {
        out.append(" if ");
        if (!emit(condition, next(kTest), out)) return false;
      }
      return true;
    }

    case NodeKind::kArguments:
      return emit_arguments(id, out);

    case NodeKind::kArg: {
      out.append(n.text);
      NodeId annotation = tree_.slot_node(id, kArgAnnotation);
      if (annotation != kNoNode) {
        out.append(": ");
        if (!emit(annotation, kTest, out)) return false;
      }
      return true;
    }

    default:
      break;
  }
  // f-strings, type parameters, and anything this writer does not know:
  // the host's own rendering. The nodes that reach here are atoms in every
  // context the parser produces (a type parameter only ever stands between
  // the brackets and commas of its list).
  const std::optional<std::string>& text = host_render(id);
  if (!text) return false;
  out.append(*text);
  return true;
}

}  // namespace quarrin::code
