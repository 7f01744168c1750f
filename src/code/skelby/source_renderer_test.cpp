/*
 * Renders small hand-built syntax trees through SourceRenderer and compares the text with the
 * expected source, with a fake host answering in place of a Python interpreter. Nodes are made
 * children-first in a scratch tree, and build() then copies them breadth-first into a fresh tree
 * where the top node has id 1. That changes the ids: build() re-keys the constants itself, while
 * unparse answers have to be recorded afterwards under the new ids. The tree and the host must
 * outlive the renderer, which keeps references to both.
 */
#include "code/skelby/source_renderer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace quarrin::code {
namespace {

// A host that knows constants by id and counts what it is asked to unparse.
class FakeHost : public SourceHost {
 public:
  // constant_text() reads this with at(), so asking for an unregistered constant throws instead of
  // passing with made-up text.
  std::map<NodeId, std::string> constants;
  std::map<NodeId, std::optional<std::string>> renderings;
  std::vector<NodeId> unparse_calls;

  std::optional<std::string> constant_text(NodeId id) override { return constants.at(id); }
  std::optional<std::string> unparse(NodeId id) override {
    unparse_calls.push_back(id);
    // An id with no entry gives the marker "<host>", while an entry holding nullopt plays a host
    // that failed.
    auto found = renderings.find(id);
    return found == renderings.end() ? std::optional<std::string>("<host>") : found->second;
  }
};

// Builds trees node by node; every node's slots are given as lists of ids.
class Builder {
 public:
  // Nodes here carry only kind, flag and text; their child links stay in pending_ until build().
  SyntaxTree tree;
  FakeHost host;

  Builder() { tree.add_node(NodeKind::kModule); }

  // The text is kept as a view, so its characters must outlive the built tree as well. Empty text
  // leaves has_text false, which is how a `**m` keyword is made.
  NodeId leaf(NodeKind kind, std::string_view text = {}) {
    NodeId id = tree.add_node(kind);
    pending_.push_back({id, {}});
    tree.node(id).text = text;
    tree.node(id).has_text = !text.empty();
    return id;
  }
  NodeId name(std::string_view text) { return leaf(NodeKind::kName, text); }
  NodeId constant(std::string text, uint8_t cls = kConstInt) {
    NodeId id = leaf(NodeKind::kConstant);
    tree.node(id).flag = cls;
    host.constants[id] = std::move(text);
    return id;
  }
  // Each inner list fills one slot, in SlotName order. An empty list holds a slot's place, and
  // trailing slots may be left off.
  NodeId node(NodeKind kind, std::initializer_list<std::vector<NodeId>> slots, uint8_t flag = 0,
              std::string_view text = {}) {
    NodeId id = leaf(kind, text);
    tree.node(id).flag = flag;
    pending_.back().slots.assign(slots.begin(), slots.end());
    return id;
  }
  NodeId op(NodeKind kind, Operator o, std::initializer_list<std::vector<NodeId>> slots) {
    return node(kind, slots, static_cast<uint8_t>(o));
  }

  // Lays out children. Nodes here are made children-first, while the tree
  // wants children after parents; so ids are assigned afresh, parents first.
  SyntaxTree build(NodeId top) {
    // Works once per Builder, since host.constants ends up keyed by the new ids. A node may hang
    // under one parent only, because `ids` holds a single new id for it.
    SyntaxTree out;
    out.add_node(NodeKind::kModule);
    std::map<NodeId, NodeId> ids;
    std::vector<NodeId> order{top};
    ids[top] = out.add_node(tree.kind(top));
    // The list grows while it is walked, hence the index instead of iterators. For a or b or (not
    // c) the new ids are 1 for the `or`, 2 and 3 for a and b, 4 for the `not` and 5 for c.
    for (size_t i = 0; i < order.size(); ++i) {
      NodeId old = order[i];
      NodeId fresh = ids[old];
      const SyntaxNode& src = tree.node(old);
      // Filled before the slot loop, because add_node there may reallocate the nodes and leave
      // this reference dangling.
      SyntaxNode& dst = out.node(fresh);
      dst.flag = src.flag;
      dst.text = src.text;
      dst.has_text = src.has_text;
      out.open_children(fresh);
      const auto& slots = slots_of(old);
      for (size_t s = 0; s < slots.size(); ++s) {
        out.begin_slot(fresh, static_cast<uint8_t>(s));
        for (NodeId child : slots[s]) {
          if (child == kNoNode) {
            out.add_child(kNoNode);
            continue;
          }
          ids[child] = out.add_node(tree.kind(child));
          order.push_back(child);
          out.add_child(ids[child]);
        }
        out.end_slot(fresh, static_cast<uint8_t>(s));
      }
      out.close_children(fresh);
      auto constant = host.constants.find(old);
      if (constant != host.constants.end()) fresh_constants_[fresh] = constant->second;
    }
    // The module gets an empty child list: the top node is not linked below it and is reached by
    // its id. finish() then works out the heights that decide what goes to the host.
    out.open_children(0);
    out.close_children(0);
    out.finish();
    host.constants = fresh_constants_;
    return out;
  }

 private:
  struct Pending {
    NodeId id;
    std::vector<std::vector<NodeId>> slots;
  };
  const std::vector<std::vector<NodeId>>& slots_of(NodeId id) {
    for (const Pending& p : pending_) {
      if (p.id == id) return p.slots;
    }
    // Static, so that the returned reference stays valid after the call.
    static const std::vector<std::vector<NodeId>> none;
    return none;
  }
  std::vector<Pending> pending_;
  std::map<NodeId, std::string> fresh_constants_;
};

std::optional<std::string> render(Builder& b, NodeId top) {
  SyntaxTree tree = b.build(top);
  SourceRenderer renderer(tree, b.host);
  return renderer.render(1);
}

TEST(SourceRenderer, BoolOpRaisesTheLevelForEachOperand) {
  // a or b or not c: the third operand is at comparison level, so the
  // unparser puts "not c" in parentheses, the first two operands not.
  Builder b;
  NodeId not_c = b.op(NodeKind::kUnaryOp, Operator::kNot, {{b.name("c")}});
  NodeId top = b.op(NodeKind::kBoolOp, Operator::kOr, {{b.name("a"), b.name("b"), not_c}});
  EXPECT_EQ(render(b, top), "a or b or (not c)");
}

// Equal operators need parentheses on the side they do not group from. (2 ** 3) ** 2 is 64 but 2
// ** 3 ** 2 is 512; 1 - (2 - 3) is 2 but 1 - 2 - 3 is -4.
TEST(SourceRenderer, PowerIsRightAssociative) {
  Builder b;
  NodeId inner = b.op(NodeKind::kBinOp, Operator::kPow, {{b.name("a")}, {b.name("b")}});
  NodeId top = b.op(NodeKind::kBinOp, Operator::kPow, {{inner}, {b.name("c")}});
  EXPECT_EQ(render(b, top), "(a ** b) ** c");
  Builder b2;
  NodeId inner2 = b2.op(NodeKind::kBinOp, Operator::kSub, {{b2.name("b")}, {b2.name("c")}});
  NodeId top2 = b2.op(NodeKind::kBinOp, Operator::kSub, {{b2.name("a")}, {inner2}});
  EXPECT_EQ(render(b2, top2), "a - (b - c)");
}

// Python would read "1." as a float and fail on the name after it, so an int constant needs the
// space. "1.5" already has its point.
TEST(SourceRenderer, AttributeOfAnIntegerLiteralKeepsASpace) {
  Builder b;
  NodeId top = b.node(NodeKind::kAttribute, {{b.constant("1")}}, 0, "real");
  EXPECT_EQ(render(b, top), "1 .real");
  Builder b2;
  NodeId top2 = b2.node(NodeKind::kAttribute, {{b2.constant("1.5", kConstFloat)}}, 0, "real");
  EXPECT_EQ(render(b2, top2), "1.5.real");
}

TEST(SourceRenderer, CallsTuplesAndSubscripts) {
  Builder b;
  // Inside a subscript the tuple loses its parentheses but keeps the comma, since x[i] would index
  // with i itself.
  NodeId tuple = b.node(NodeKind::kTuple, {{b.name("i")}});
  NodeId sub = b.node(NodeKind::kSubscript, {{b.name("x")}, {tuple}});
  NodeId star = b.node(NodeKind::kStarred, {{b.name("rest")}});
  NodeId kw = b.node(NodeKind::kKeyword, {{b.constant("2")}}, 0, "k");
  NodeId kwargs = b.node(NodeKind::kKeyword, {{b.name("m")}});
  NodeId top = b.node(NodeKind::kCall, {{sub}, {star}, {kw, kwargs}});
  EXPECT_EQ(render(b, top), "x[i,](*rest, k=2, **m)");
}

TEST(SourceRenderer, DictUnpackingKeepsItsPlace) {
  Builder b;
  // The kNoNode key keeps both lists the same length, so m still pairs with the second key
  // position and comes out as `**m`.
  NodeId top = b.node(NodeKind::kDict, {{b.constant("1"), kNoNode}, {b.name("v"), b.name("m")}});
  EXPECT_EQ(render(b, top), "{1: v, **m}");
}

TEST(SourceRenderer, FStringsGoToTheHostOnceAndTheirFailureIsARenderingFailure) {
  Builder b;
  NodeId fstring = b.leaf(NodeKind::kJoinedStr);
  NodeId top = b.node(NodeKind::kList, {{fstring, b.name("y")}});
  SyntaxTree tree = b.build(top);
  NodeId fresh_fstring = tree.slot(1, kElts)[0];
  // Recorded after build(), under the id the f-string has in the built tree.
  b.host.renderings[fresh_fstring] = "f'{x}'";
  SourceRenderer renderer(tree, b.host);
  EXPECT_EQ(renderer.render(1), "[f'{x}', y]");
  EXPECT_EQ(renderer.render(1), "[f'{x}', y]");
  // The second render is answered from the renderer's cache.
  EXPECT_EQ(b.host.unparse_calls.size(), 1u);

  Builder failing;
  NodeId bad = failing.leaf(NodeKind::kJoinedStr);
  NodeId top2 = failing.node(NodeKind::kList, {{bad}});
  SyntaxTree tree2 = failing.build(top2);
  // A nullopt for one element has to fail the whole list, not leave a gap in it.
  failing.host.renderings[tree2.slot(1, kElts)[0]] = std::nullopt;
  SourceRenderer renderer2(tree2, failing.host);
  EXPECT_EQ(renderer2.render(1), std::nullopt);
}

TEST(SourceRenderer, DeepNodesGoToTheHostWhole) {
  Builder b;
  NodeId expr = b.name("v");
  // The leaf has height 1 and 65 minus signs are put on it, so the top has height 66, over the
  // limit of 64.
  for (uint32_t i = 0; i < SourceRenderer::kHostRenderHeight + 1; ++i) {
    expr = b.op(NodeKind::kUnaryOp, Operator::kUSub, {{expr}});
  }
  SyntaxTree tree = b.build(expr);
  SourceRenderer renderer(tree, b.host);
  EXPECT_EQ(renderer.render(1), "<host>");
  // One call, for the top node: the node below it, at height 65, is over the limit too but is not
  // asked for separately.
  EXPECT_EQ(b.host.unparse_calls, std::vector<NodeId>{1});
}

TEST(SourceRenderer, DefinitionHeaderFromItsParts) {
  Builder b;
  NodeId a = b.leaf(NodeKind::kArg, "a");
  NodeId p = b.node(NodeKind::kArg, {{b.name("int")}}, 0, "p");
  NodeId k = b.leaf(NodeKind::kArg, "k");
  NodeId kw = b.leaf(NodeKind::kArg, "kw");
  // Defaults belong to the last positional parameters, so the single 1 goes to p and not to a. The
  // kNoNode in the fifth slot says that k has no default, and the empty third slot calls for the
  // bare `*`.
  NodeId args = b.node(NodeKind::kArguments, {{a}, {p}, {}, {k}, {kNoNode}, {kw}, {b.constant("1")}});
  NodeId def = b.node(NodeKind::kAsyncFunctionDef, {{args}, {}, {}, {b.constant("None", kConstNone)}}, 0, "f");
  SyntaxTree tree = b.build(def);
  SourceRenderer renderer(tree, b.host);
  EXPECT_EQ(renderer.definition_first_line(1), "async def f(a, /, p: int=1, *, k, **kw) -> None:");
}

TEST(SourceRenderer, DefinitionHeaderWritesTypeParametersAsTheHostDoes) {
  // def f[T: int, *Ts](a): each type parameter is the host's own text.
  Builder b;
  NodeId t = b.leaf(NodeKind::kOther);
  NodeId ts = b.leaf(NodeKind::kOther);
  NodeId args = b.node(NodeKind::kArguments, {{}, {b.leaf(NodeKind::kArg, "a")}, {}, {}, {}, {}, {}});
  NodeId def = b.node(NodeKind::kFunctionDef, {{args}, {}, {}, {}, {t, ts}}, 0, "f");
  SyntaxTree tree = b.build(def);
  std::span<const NodeId> params = tree.slot(1, kDefTypeParams);
  ASSERT_EQ(params.size(), 2u);
  b.host.renderings[params[0]] = "T: int";
  b.host.renderings[params[1]] = "*Ts";
  SourceRenderer renderer(tree, b.host);
  EXPECT_EQ(renderer.definition_first_line(1), "def f[T: int, *Ts](a):");

  // A type parameter the host cannot write fails the header.
  b.host.renderings[params[1]] = std::nullopt;
  // A new renderer is needed, as the first one has cached the earlier answers.
  SourceRenderer fresh(tree, b.host);
  EXPECT_EQ(fresh.definition_first_line(1), std::nullopt);
}

TEST(SourceRenderer, DefinitionFirstLineStopsAtALineBreakInTheHeader) {
  // A host may write a default's f-string with a raw line feed; only the
  // first line of the rendering is the header's.
  Builder b;
  NodeId fstring = b.leaf(NodeKind::kJoinedStr);
  NodeId args = b.node(NodeKind::kArguments, {{}, {b.leaf(NodeKind::kArg, "a")}, {}, {}, {}, {}, {fstring}});
  NodeId def = b.node(NodeKind::kFunctionDef, {{args}, {}, {}, {}}, 0, "f");
  SyntaxTree tree = b.build(def);
  // The default sits two levels down: definition, then its arguments node, then the defaults slot.
  // The expected text ends inside the f-string, as the closing "):" falls on the second line.
  b.host.renderings[tree.slot(tree.slot_node(1, kDefArgs), kDefaults)[0]] = R"(f'''{"""x
y"""}''')";
  SourceRenderer renderer(tree, b.host);
  EXPECT_EQ(renderer.definition_first_line(1), R"(def f(a=f'''{"""x)");
}

}  // namespace
}  // namespace quarrin::code
