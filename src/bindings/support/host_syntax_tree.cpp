// Python-facing: reads the host's ast objects (see host_syntax_tree.h).
#include "bindings/support/host_syntax_tree.h"


#include <array>
#include <atomic>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"

namespace quarrin::bind {
namespace {

using code::NodeId;
using code::NodeKind;
using code::Operator;

// How the reader treats one field of a node type.
enum class Role : uint8_t {
  // The default: describe() leaves any field it does not recognise in this role, so node types
  // without a kind of their own still have their AST values walked. A plain str or int found there
  // adds nothing.
  kChildren,    // AST values and AST items of lists become children
  kSkip,        // never holds a call: ctx, type_comment
  kOperator,    // BinOp/UnaryOp/BoolOp op: the node's flag
  // Operators are leaves that the child path drops, so a comparison's list needs a role of its own
  // to keep one node per operator.
  kCompareOps,  // Compare.ops: one kCompareOp child per operator
  kText,        // the node's name-like text
  kLevel,       // ImportFrom.level
  kIsAsync,     // comprehension.is_async
  kConstValue,  // Constant.value: its class
  kConstKind,   // Constant.kind: "u" or None
};

struct FieldInfo {
  PyObject* name;  // interned, owned for the life of the process
  Role role;
  int slot;  // the field's slot number, or -1
};

// What describe() works out about one host type, cached by AstModule::info(). A type from outside
// ast keeps these defaults, and with no fields its node is read as childless.
struct TypeInfo {
  NodeKind kind = NodeKind::kOther;
  bool is_ast = false;
  bool is_statement = false;
  bool is_operator = false;  // expression context or operator: a leaf
  // An Operator value as a byte, found through kOperators. It stays 0 for expression contexts and
  // for operator classes the table does not match.
  uint8_t op = 0;
  // Kept in the order of the type's _fields, which therefore decides the order in which a node's
  // children are numbered.
  std::vector<FieldInfo> fields;
};

// Class names that get a kind of their own. A statement that is not listed, such as If or Return,
// falls back to kStatement in describe(), and the rest to kOther. The array size is written out,
// so a new entry needs the count raised with it.
constexpr std::array<std::pair<std::string_view, NodeKind>, 41> kKinds{{
    {"Module", NodeKind::kModule},         {"FunctionDef", NodeKind::kFunctionDef},
    {"AsyncFunctionDef", NodeKind::kAsyncFunctionDef},
    {"ClassDef", NodeKind::kClassDef},     {"Import", NodeKind::kImport},
    {"ImportFrom", NodeKind::kImportFrom}, {"Assign", NodeKind::kAssign},
    {"Pass", NodeKind::kPass},             {"Expr", NodeKind::kExpr},
    {"BoolOp", NodeKind::kBoolOp},         {"NamedExpr", NodeKind::kNamedExpr},
    {"BinOp", NodeKind::kBinOp},           {"UnaryOp", NodeKind::kUnaryOp},
    {"Lambda", NodeKind::kLambda},         {"IfExp", NodeKind::kIfExp},
    {"Dict", NodeKind::kDict},             {"Set", NodeKind::kSet},
    {"ListComp", NodeKind::kListComp},     {"SetComp", NodeKind::kSetComp},
    {"DictComp", NodeKind::kDictComp},     {"GeneratorExp", NodeKind::kGeneratorExp},
    {"Await", NodeKind::kAwait},           {"Yield", NodeKind::kYield},
    {"YieldFrom", NodeKind::kYieldFrom},   {"Compare", NodeKind::kCompare},
    {"Call", NodeKind::kCall},             {"FormattedValue", NodeKind::kFormattedValue},
    {"JoinedStr", NodeKind::kJoinedStr},   {"Constant", NodeKind::kConstant},
    {"Attribute", NodeKind::kAttribute},   {"Subscript", NodeKind::kSubscript},
    {"Starred", NodeKind::kStarred},       {"Name", NodeKind::kName},
    {"List", NodeKind::kList},             {"Tuple", NodeKind::kTuple},
    {"Slice", NodeKind::kSlice},           {"arguments", NodeKind::kArguments},
    {"arg", NodeKind::kArg},               {"keyword", NodeKind::kKeyword},
    {"alias", NodeKind::kAlias},           {"comprehension", NodeKind::kComprehension},
}};

// Binary, unary, boolean and comparison operators share one table because they all end up in the
// same flag byte. Load, Store and Del have no entry, as ctx fields are skipped.
constexpr std::array<std::pair<std::string_view, Operator>, 29> kOperators{{
    {"Add", Operator::kAdd},       {"Sub", Operator::kSub},         {"Mult", Operator::kMult},
    {"MatMult", Operator::kMatMult}, {"Div", Operator::kDiv},       {"Mod", Operator::kMod},
    {"LShift", Operator::kLShift}, {"RShift", Operator::kRShift},   {"BitOr", Operator::kBitOr},
    {"BitXor", Operator::kBitXor}, {"BitAnd", Operator::kBitAnd},   {"FloorDiv", Operator::kFloorDiv},
    {"Pow", Operator::kPow},       {"Invert", Operator::kInvert},   {"Not", Operator::kNot},
    {"UAdd", Operator::kUAdd},     {"USub", Operator::kUSub},       {"And", Operator::kAnd},
    {"Or", Operator::kOr},         {"Eq", Operator::kEq},           {"NotEq", Operator::kNotEq},
    {"Lt", Operator::kLt},         {"LtE", Operator::kLtE},         {"Gt", Operator::kGt},
    {"GtE", Operator::kGtE},       {"Is", Operator::kIs},           {"IsNot", Operator::kIsNot},
    {"In", Operator::kIn},         {"NotIn", Operator::kNotIn},
}};

PyObject* intern(const char* text) { return interned_str(text); }

// The host's ast module and what the reader looks up in it, resolved once
// and kept for the life of the process (guarded by the GIL).
struct AstModule {
  PyObject* module;
  PyObject* parse;
  PyObject* unparse;
  PyTypeObject* ast;
  PyTypeObject* stmt;
  std::array<PyTypeObject*, 5> leaf_bases;  // expr_context, operator, unaryop, cmpop, boolop
  PyObject* lineno;
  PyObject* end_lineno;
  PyObject* value;
  // References into this map are held while more types are added: read() keeps the TypeInfo of the
  // current node as its children's types are looked up. An unordered_map keeps its elements in
  // place when it grows; a container that moves them would break that.
  std::unordered_map<PyTypeObject*, TypeInfo> types;

  // Both release() and get() hand over new references that are not given back, so the raw pointers
  // stay valid for as long as the object lives. A name missing from ast throws here, before any
  // tree is read.
  AstModule() {
    module = host_import("ast").release().ptr();
    parse = get("parse");
    unparse = get("unparse");
    ast = reinterpret_cast<PyTypeObject*>(get("AST"));
    stmt = reinterpret_cast<PyTypeObject*>(get("stmt"));
    const char* leaves[] = {"expr_context", "operator", "unaryop", "cmpop", "boolop"};
    for (size_t i = 0; i < leaf_bases.size(); ++i) {
      leaf_bases[i] = reinterpret_cast<PyTypeObject*>(get(leaves[i]));
    }
    lineno = intern("lineno");
    end_lineno = intern("end_lineno");
    value = intern("value");
  }

  PyObject* get(const char* name) {
    PyObject* attr = PyObject_GetAttrString(module, name);
    if (attr == nullptr) throw py::error_already_set();
    return attr;
  }

  // Whether `type` is the ast module's own class of that name.
  bool is_own(PyTypeObject* type, std::string_view name) {
    // A matching name is not proof: a user's own ast.expr subclass called "Call" has the right
    // name but is not ast.Call, so it must not get kCall and its field roles. A name the host's
    // ast module lacks counts as no match, and the error is cleared.
    PyObject* own = PyObject_GetAttr(module, to_py_str(name).ptr());
    if (own == nullptr) {
      PyErr_Clear();
      return false;
    }
    bool same = own == reinterpret_cast<PyObject*>(type);
    Py_DECREF(own);
    return same;
  }

  // Describes a type the first time it is met and answers from the cache afterwards, so the string
  // comparisons in describe() run once per type and not once per node.
  const TypeInfo& info(PyTypeObject* type) {
    auto found = types.find(type);
    if (found != types.end()) return found->second;
    return types.emplace(type, describe(type)).first->second;
  }

  // Classifies in steps that depend on each other: AST or not, then leaf or not, then the kind,
  // and last the fields, whose slots and roles are chosen by the kind.
  TypeInfo describe(PyTypeObject* type) {
    TypeInfo info;
    info.is_ast = PyType_IsSubtype(type, ast) != 0;
    if (!info.is_ast) return info;
    py::object name_obj = py::reinterpret_steal<py::object>(PyType_GetName(type));
    if (!name_obj) throw py::error_already_set();
    std::string name = name_obj.cast<std::string>();
    info.is_statement = PyType_IsSubtype(type, stmt) != 0;
    for (PyTypeObject* base : leaf_bases) {
      if (PyType_IsSubtype(type, base)) info.is_operator = true;
    }
    if (info.is_operator) {
      for (const auto& [op_name, op] : kOperators) {
        if (op_name == name && is_own(type, name)) info.op = static_cast<uint8_t>(op);
      }
      // Leaves return before _fields is read. Their kind stays kOther, and read() records them as
      // a flag or a kCompareOp node, or drops them.
      return info;
    }
    for (const auto& [kind_name, kind] : kKinds) {
      if (kind_name == name && is_own(type, name)) info.kind = kind;
    }
    if (info.kind == NodeKind::kOther && info.is_statement) info.kind = NodeKind::kStatement;

    py::object fields = py::reinterpret_steal<py::object>(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "_fields"));
    if (!fields) {
      PyErr_Clear();
      // A type without readable _fields is still usable: it keeps its kind and gets no children.
      return info;
    }
    std::span<const std::string_view> slots = code::slot_names(info.kind);
    for (py::handle field : fields) {
      std::string field_name = py::str(field).cast<std::string>();
      FieldInfo f{intern(field_name.c_str()), Role::kChildren, -1};
      for (size_t i = 0; i < slots.size(); ++i) {
        // The slot number is the field's position in slot_names(kind). A field not listed there
        // keeps -1, and read() then adds its children without opening a slot.
        if (slots[i] == field_name) f.slot = static_cast<int>(i);
      }
      // The field name alone does not settle the role. "value" is the literal of a Constant but a
      // child expression of an Attribute; "op" of an AugAssign stays kChildren and, its value
      // being a leaf, adds no node.
      const NodeKind k = info.kind;
      if (field_name == "ctx" || field_name == "type_comment") {
        f.role = Role::kSkip;
      } else if (field_name == "op" &&
                 (k == NodeKind::kBinOp || k == NodeKind::kUnaryOp || k == NodeKind::kBoolOp)) {
        f.role = Role::kOperator;
      } else if (field_name == "ops" && k == NodeKind::kCompare) {
        f.role = Role::kCompareOps;
      } else if ((field_name == "name" && (k == NodeKind::kFunctionDef || k == NodeKind::kAsyncFunctionDef ||
                                           k == NodeKind::kClassDef || k == NodeKind::kAlias)) ||
                 (field_name == "id" && k == NodeKind::kName) ||
                 (field_name == "attr" && k == NodeKind::kAttribute) ||
                 (field_name == "arg" && (k == NodeKind::kArg || k == NodeKind::kKeyword)) ||
                 (field_name == "module" && k == NodeKind::kImportFrom)) {
        f.role = Role::kText;
      } else if (field_name == "level" && k == NodeKind::kImportFrom) {
        f.role = Role::kLevel;
      } else if (field_name == "is_async" && k == NodeKind::kComprehension) {
        f.role = Role::kIsAsync;
      } else if (field_name == "value" && k == NodeKind::kConstant) {
        f.role = Role::kConstValue;
      } else if (field_name == "kind" && k == NodeKind::kConstant) {
        f.role = Role::kConstKind;
      }
      info.fields.push_back(f);
    }
    return info;
  }
};

AstModule& ast_module() {
  // Made once (gil.h, made_once): never destroyed, as the interpreter may
  // be gone at process exit.
  static std::atomic<AstModule*> kept{nullptr};
  return made_once(kept, [] { return new AstModule(); });
}

// getattr(obj, name), or nullptr when the attribute is missing (as
// ast.iter_fields skips it); other errors propagate.
py::object attribute(PyObject* obj, PyObject* name) {
  PyObject* value = PyObject_GetAttr(obj, name);
  if (value == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
  }
  // Stealing a null pointer gives an empty object, so a missing attribute tests false while an
  // attribute set to None is a real object. Callers that treat both alike have to check for both.
  return py::reinterpret_steal<py::object>(value);
}

// The bytes belong to the str object and last as long as it does, so the str must outlive the view
// or the bytes be copied first. A str holding a lone surrogate has no UTF-8 form and throws.
std::string_view utf8_view(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) throw py::error_already_set();
  return {data, static_cast<size_t>(size)};
}

// A line number attribute, or nullopt when missing or None.
std::optional<int64_t> line_attribute(PyObject* obj, PyObject* name) {
  py::object value = attribute(obj, name);
  if (!value || value.is_none()) return std::nullopt;
  long long n = PyLong_AsLongLong(value.ptr());
  // -1 is both a possible value and the error mark, so the error state decides. A value that is
  // not an integer, or does not fit 64 bits, propagates as a Python error.
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  return n;
}

uint8_t constant_class(PyObject* value) {
  if (PyUnicode_Check(value)) return code::kConstStr;
  if (PyBytes_Check(value)) return code::kConstBytes;
  // Tested before int because Python's bool is a subclass of int: with the two swapped, True would
  // be classed as kConstInt.
  if (PyBool_Check(value)) return code::kConstBool;
  if (PyLong_Check(value)) return code::kConstInt;
  if (PyFloat_Check(value)) return code::kConstFloat;
  if (PyComplex_Check(value)) return code::kConstComplex;
  if (value == Py_None) return code::kConstNone;
  if (value == Py_Ellipsis) return code::kConstEllipsis;
  return code::kConstOther;
}

// The search resumes after the inserted text, so a replacement is not scanned again: "(inf+infj)"
// becomes "(1e309+1e309j)" in two steps. `from` must not be empty, as it would match at every
// position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

HostSyntaxTree::HostSyntaxTree(py::object module) : module_(std::move(module)) { read(); }

// Copies the host tree in one pass, using the growing node list as its own work queue. Missing
// attributes are tolerated; other errors leave through the constructor.
void HostSyntaxTree::read() {
  AstModule& host = ast_module();
  // The root takes id 0. Each add_node() below is paired with one push_back here, so objects_[id]
  // is the host object of node id; constant_text() and unparse() rely on that match.
  objects_.push_back(module_.ptr());
  tree_.add_node(host.info(Py_TYPE(module_.ptr())).kind);

  // Nodes are numbered as they are found, breadth first; each is read in
  // turn and numbers its children, so a node's children sit together and
  // always after it.
  auto add = [&](PyObject* child) {
    const TypeInfo& info = host.info(Py_TYPE(child));
    NodeId id = tree_.add_node(info.kind);
    objects_.push_back(child);
    tree_.add_child(id);
  };

  // size() is read again on each turn because the body adds nodes, and the loop ends once the last
  // one adds none. For `x = f(1)` the ids are Module 0, Assign 1, Name x 2, Call 3, Name f 4,
  // Constant 5.
  for (NodeId id = 0; id < tree_.size(); ++id) {
    PyObject* obj = objects_[id];
    const TypeInfo& info = host.info(Py_TYPE(obj));
    tree_.open_children(id);
    for (const FieldInfo& field : info.fields) {
      if (field.role == Role::kSkip) continue;
      py::object value = attribute(obj, field.name);
      // Looked up afresh for each field, and again after the loop for the line numbers, so that no
      // node reference is held across the add_node() calls that grow the tree.
      code::SyntaxNode& node = tree_.node(id);
      switch (field.role) {
        case Role::kText:
          // The text may be None: ImportFrom.module for `from . import x`, or keyword.arg for
          // `**options`. The node is then left without text, which has_text tells apart from an
          // empty name.
          if (value && PyUnicode_Check(value.ptr())) {
            node.text = utf8_view(value.ptr());
            node.has_text = true;
          }
          continue;
        case Role::kLevel:
          if (value && PyLong_Check(value.ptr())) node.level = static_cast<int32_t>(PyLong_AsLong(value.ptr()));
          continue;
        case Role::kIsAsync:
          node.flag = value && PyObject_IsTrue(value.ptr()) == 1 ? 1 : 0;
          continue;
        case Role::kConstValue: {
          const uint8_t cls = value ? constant_class(value.ptr()) : uint8_t{code::kConstNone};
          // The class and the "u" mark share one flag byte. Replacing just the class bits here,
          // and or-ing the mark in below, lets the two fields be read in either order.
          node.flag = static_cast<uint8_t>((node.flag & ~code::kConstClassMask) | cls);
          if (cls == code::kConstInt) {
            int overflow = 0;
            // Called for its overflow result alone, which is nonzero outside the signed 64-bit
            // range and raises nothing. 9223372036854775807 gives 0, and 9223372036854775808 gives
            // 1 and so holds_large_int.
            PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
            node.holds_large_int = overflow != 0;
          }
          continue;
        }
        case Role::kConstKind:
          if (value && PyUnicode_Check(value.ptr()) && PyUnicode_CompareWithASCIIString(value.ptr(), "u") == 0) {
            node.flag |= code::kConstantU;
          }
          continue;
        case Role::kOperator:
          if (value) node.flag = host.info(Py_TYPE(value.ptr())).op;
          continue;
        default:
          break;
      }
      // Opened before the value is looked at, so a missing or None field still gets its begin and
      // end, with no children between them.
      if (field.slot >= 0) tree_.begin_slot(id, static_cast<uint8_t>(field.slot));
      if (!value || value.is_none()) {
        // An empty field.
      } else if (field.role == Role::kCompareOps) {
        if (PyList_Check(value.ptr())) {
          for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value.ptr()); ++i) {
            PyObject* item = PyList_GET_ITEM(value.ptr(), i);
            // `a < b <= c` gives two of these nodes, flagged kLt and kLtE, in source order. The
            // operator object goes into objects_ as well to keep the ids in step; when its turn
            // comes it has no fields and so adds no children.
            NodeId op = tree_.add_node(NodeKind::kCompareOp);
            tree_.node(op).flag = host.info(Py_TYPE(item)).op;
            objects_.push_back(item);
            tree_.add_child(op);
          }
        }
      } else if (PyList_Check(value.ptr())) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value.ptr()); ++i) {
          PyObject* item = PyList_GET_ITEM(value.ptr(), i);
          if (PyObject_TypeCheck(item, host.ast)) {
            if (!host.info(Py_TYPE(item)).is_operator) add(item);
          } else if (item == Py_None && field.slot >= 0) {
            tree_.add_child(code::kNoNode);  // keeps dict keys and kw_defaults aligned
          }
        }
      } else if (PyObject_TypeCheck(value.ptr(), host.ast)) {
        if (!host.info(Py_TYPE(value.ptr())).is_operator) add(value.ptr());
      }
      if (field.slot >= 0) tree_.end_slot(id, static_cast<uint8_t>(field.slot));
    }
    tree_.close_children(id);

    if (info.is_statement || info.kind == NodeKind::kCall) {
      std::optional<int64_t> first = line_attribute(obj, host.lineno);
      std::optional<int64_t> last =
          info.is_statement ? line_attribute(obj, host.end_lineno) : std::optional<int64_t>(0);
      code::SyntaxNode& node = tree_.node(id);
      node.lineno = first.value_or(0);
      node.end_lineno = last.value_or(0);
      // A statement needs both numbers. Nodes built by hand may lack them; they read as 0 here,
      // and this flag tells that 0 from a real value.
      node.has_lines = first.has_value() && last.has_value();
    }
  }
  tree_.finish();
}

// Gives the repr of the node's value, reading a missing value as None. `id` must come from this
// tree, since it indexes objects_ unchecked.
std::optional<std::string> HostSyntaxTree::constant_text(code::NodeId id) {
  py::object value = attribute(objects_[id], ast_module().value);
  if (!value) value = py::none();
  py::object repr = py::reinterpret_steal<py::object>(PyObject_Repr(value.ptr()));
  if (!repr) {
    // repr can fail on an ordinary literal: CPython by default refuses to write an int of more
    // than 4300 digits in decimal. Such failures give nullopt, while KeyboardInterrupt and
    // SystemExit, which are not Exception subclasses, propagate.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
  }
  std::string text(utf8_view(repr.ptr()));
  // Limited to numbers because the replacement is purely textual: on a str, 'info' would turn into
  // '1e309o'.
  if (PyFloat_Check(value.ptr()) || PyComplex_Check(value.ptr())) {
    // The unparser's stand-ins for values no literal can write: an
    // overflowing literal for infinity, inf - inf for NaN.
    replace_all(text, "inf", "1e309");
    replace_all(text, "nan", "(1e309-1e309)");
  }
  return text;
}

std::optional<std::string> HostSyntaxTree::unparse(code::NodeId id) {
  // ast.unparse and ast.parse are host code run in the engine's frames
  // (gil.h, host_code).
  PyObject* unparse = ast_module().unparse;
  PyObject* text = host_code([&] { return PyObject_CallOneArg(unparse, objects_[id]); });
  if (text == nullptr) {
    // Same split as in constant_text(): an ordinary exception means no text for this node, and
    // interrupts and exits propagate.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return std::nullopt;
  }
  py::object owned = py::reinterpret_steal<py::object>(text);
  Py_ssize_t size = 0;
  // A result that is not a str, or one without a UTF-8 form, also ends as nullopt. The copy
  // returned below is made while `owned` still holds the str.
  const char* data = PyUnicode_Check(text) ? PyUnicode_AsUTF8AndSize(text, &size) : nullptr;
  if (data == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<size_t>(size));
}

std::optional<py::object> parse_python(py::handle source) {
  PyObject* parse = ast_module().parse;
  PyObject* tree = host_code([&] { return PyObject_CallOneArg(parse, source.ptr()); });
  if (tree == nullptr) {
    // A NUL byte in the source is a SyntaxError from CPython 3.11.4 on, and a
    // ValueError before it ("source code string cannot contain null bytes"):
    // either way the source does not parse.
    if (!PyErr_ExceptionMatches(PyExc_SyntaxError) && !PyErr_ExceptionMatches(PyExc_ValueError)) {
      throw py::error_already_set();
    }
    // Reached for these two error types alone, so a MemoryError or RecursionError from the parser
    // is not mistaken for source that is not Python.
    PyErr_Clear();
    return std::nullopt;
  }
  return py::reinterpret_steal<py::object>(tree);
}

}  // namespace quarrin::bind
