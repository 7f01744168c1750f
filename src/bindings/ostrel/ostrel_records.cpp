// ObjectType and the four history records.
#include <pybind11/stl.h>

#include "bindings/ostrel/ostrel_parts.h"
#include "bindings/support/ownership.h"
#include "common/timestamp.h"
#include "memory/ostrel/cognitive_tree.h"
#include "memory/ostrel/history_format.h"
#include "memory/ostrel/memory_blob.h"
#include "memory/ostrel/memory_commit.h"

namespace quarrin::bind::ostrel {

namespace hist = quarrin::history;
namespace fmt = quarrin::history::format;

namespace {

// The host's repr() of a field's text, as a record's repr shows it.
std::string shown(const std::string& text) { return py::repr(to_py_str(text)).cast<std::string>(); }

// Turns a Python list of TreeEntry into a native vector. The list is checked first, then each item
// in order, and the vector is returned only when the whole list has passed, so a bad item leaves
// the tree that was to receive it unchanged. An empty list gives an empty vector. Both the
// CognitiveTree constructor and its entries setter go through here.
std::vector<hist::TreeEntry> entry_list(py::handle value, const char* name) {
  py::list items = arg_list(value, name);
  std::vector<hist::TreeEntry> out;
  out.reserve(items.size());
  for (py::handle item : items) {
    // Checked before the cast, so the error names the argument and not just a failed conversion.
    // None is not a TreeEntry and is refused here too.
    if (!py::isinstance<hist::TreeEntry>(item)) throw_type_error(name, "a list of TreeEntry", item);
    // The cast is by value: the vector holds copies, and a later change to the Python entry does
    // not reach the tree.
    out.push_back(item.cast<hist::TreeEntry>());
  }
  return out;
}

// Dataclass equality: same kind, equal fields.
template <class Record>
py::object equal_records(const Record& a, py::handle other) {
  // NotImplemented lets Python try the other operand and then fall back to identity, so comparing
  // a blob with 5 gives False and raises nothing. It is a shared singleton, so it must be
  // borrowed: the returned object drops one reference when it goes away, and that reference has to
  // be taken first.
  if (!py::isinstance<Record>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
  // Equality goes through the dict forms, so a field takes part only if to_dict writes it. A field
  // added to a record must be added there as well to count in comparisons.
  return py::bool_(a.to_dict() == other.cast<const Record&>().to_dict());
}

// Builds the class by calling Enum as a function, the native counterpart of writing a Python class
// that derives from str and Enum. The member list must be complete before that call, because an
// Enum's members are fixed once the class exists.
void init_object_type(py::module_& m) {
  // A str-valued Enum: each member compares equal to, and is written as, its string.
  py::list members;
  // Each pair is a member's name and its value. The values come from the history format's
  // constants, so the strings are not spelled a second time here.
  members.append(py::make_tuple("BLOB", std::string(fmt::kTypeBlob)));
  members.append(py::make_tuple("TREE", std::string(fmt::kTypeTree)));
  members.append(py::make_tuple("COMMIT", std::string(fmt::kTypeCommit)));
  py::object enum_type = py::module_::import("enum").attr("Enum");
  // The module and qualname arguments tell Python where the class lives, which pickling needs to
  // find it again. Without them Enum would try to work the module out from the calling frame, and
  // the caller here is native code.
  m.attr("ObjectType") = enum_type("ObjectType", members, py::arg("module") = m.attr("__name__"),
                                   py::arg("qualname") = "ObjectType",
                                   py::arg("type") = py::module_::import("builtins").attr("str"));
  // The functional form of Enum takes no docstring, so it is set on the finished class.
  m.attr("ObjectType").attr("__doc__") = "The kind of a history object: blob, tree or commit.";
}

// Every argument and setter value arrives as a plain py::object, so the arg_ helpers do the
// checking and name the argument in question. Getters hand out converted copies: appending to
// blob.tags changes a temporary list, and only assigning a whole new list changes the blob. In a
// setter the conversion runs before the assignment, so a refused value leaves the old one in
// place.
void init_blob(py::module_& m) {
  bound_class<hist::MemoryBlob>(m, "MemoryBlob", "One memory as a history object.")
      .def(py::init([](py::object content, py::object memory_type, py::object importance, py::object tags,
                       py::object keywords, py::object persons, py::object metadata, py::object created_at) {
             // The blob is filled in a local and returned only at the end, so a failed check never
             // yields a half-built object.
             hist::MemoryBlob blob;
             blob.content = arg_str(content, "content");
             // Content has been checked by now, and memory_fields then checks the rest in its
             // fixed order. With several bad arguments the first in that order is reported: a bad
             // content hides a bad memory_type. A metadata of None becomes an empty map here,
             // whereas the metadata setter goes through dict_value and needs a dict.
             memory_fields(blob, memory_type, importance, tags, keywords, persons, metadata);
             std::optional<std::string> created = arg_opt_str(created_at, "created_at");
             // The test is on the optional and not on its text, so only a missing value is
             // replaced by the current time.
             blob.created_at = created ? *created : timeutil::now_iso();
             return blob;
           }),
           "One memory as a history object.",
           py::arg("content"), py::arg("memory_type") = std::string(fmt::kDefaultMemoryType),
           py::arg("importance") = fmt::kDefaultImportance, py::arg("tags") = py::none(),
           py::arg("keywords") = py::none(), py::arg("persons") = py::none(), py::arg("metadata") = py::none(),
           py::arg("created_at") = py::none())
      .def_property(
          "content", [](const hist::MemoryBlob& b) { return b.content; },
          [](hist::MemoryBlob& b, py::object v) { b.content = arg_str(v, "content"); }, "The memory's text.")
      .def_property(
          "memory_type", [](const hist::MemoryBlob& b) { return b.memory_type; },
          [](hist::MemoryBlob& b, py::object v) { b.memory_type = arg_str(v, "memory_type"); }, "The memory's kind (episodic, semantic, procedural, ...).")
      .def_property(
          "importance", [](const hist::MemoryBlob& b) { return b.importance; },
          [](hist::MemoryBlob& b, py::object v) { b.importance = arg_float(v, "importance"); }, "How much the memory matters, 0.0 to 1.0.")
      .def_property(
          "tags", [](const hist::MemoryBlob& b) { return b.tags; },
          [](hist::MemoryBlob& b, py::object v) { b.tags = arg_str_list(v, "tags"); }, "The memory's tags.")
      .def_property(
          "keywords", [](const hist::MemoryBlob& b) { return b.keywords; },
          [](hist::MemoryBlob& b, py::object v) { b.keywords = arg_str_list(v, "keywords"); }, "The memory's keywords.")
      .def_property(
          "persons", [](const hist::MemoryBlob& b) { return b.persons; },
          [](hist::MemoryBlob& b, py::object v) { b.persons = arg_str_list(v, "persons"); }, "The people the memory is about.")
      .def_property(
          "metadata", [](const hist::MemoryBlob& b) { return to_python(b.metadata); },
          [](hist::MemoryBlob& b, py::object v) { b.metadata = dict_value(v, "metadata"); }, "Free-form data stored with the memory.")
      .def_property(
          "created_at", [](const hist::MemoryBlob& b) { return b.created_at; },
          [](hist::MemoryBlob& b, py::object v) { b.created_at = arg_str(v, "created_at"); }, "When the memory was made (ISO 8601 local time).")
      .def_property_readonly("sha", &hist::MemoryBlob::sha, "The blob's id: the SHA-256 of its canonical text.")
      .def("to_dict", [](const hist::MemoryBlob& b) { return to_python(b.to_dict()); }, "The blob as a dict, as stored.")
      .def_static(
          "from_dict", [](py::object data) { return hist::MemoryBlob::from_dict(dict_value(data, "data")); },
          "A blob from its dict.",
          py::arg("data"))
      .def("__eq__", &equal_records<hist::MemoryBlob>, py::arg("other"))
      .def("__repr__", [](const hist::MemoryBlob& b) {
        // The id is printed bare, while memory_type goes through shown() and so gets Python's
        // quotes and escapes.
        return "MemoryBlob(sha=" + b.sha() + ", memory_type=" + shown(b.memory_type) + ")";
      });
}

// Registers TreeEntry and then CognitiveTree, whose entries property and get_entry hand TreeEntry
// objects back to Python. Both getters and setters work on copies, as for the blob.
void init_tree(py::module_& m) {
  bound_class<hist::TreeEntry>(m, "TreeEntry", "A tree's reference to one blob.")
      .def(py::init([](py::object mode, py::object sha, py::object path, py::object name) {
             // The values are matched to the struct's fields by position, and all four are
             // strings, so reordering the fields of TreeEntry would compile and silently swap
             // them. A braced list is evaluated left to right, which fixes the order of the
             // checks: mode, sha, path, name.
             return hist::TreeEntry{arg_str(mode, "mode"), arg_str(sha, "sha"), arg_str(path, "path"),
                                    arg_str(name, "name")};
           }),
           "One entry of a tree: a memory blob by id.",
           py::arg("mode"), py::arg("sha"), py::arg("path"), py::arg("name"))
      .def_property(
          "mode", [](const hist::TreeEntry& e) { return e.mode; },
          [](hist::TreeEntry& e, py::object v) { e.mode = arg_str(v, "mode"); }, "The entry's mode (the memory's kind).")
      .def_property(
          "sha", [](const hist::TreeEntry& e) { return e.sha; },
          [](hist::TreeEntry& e, py::object v) { e.sha = arg_str(v, "sha"); }, "The id of the blob the entry names.")
      .def_property(
          "path", [](const hist::TreeEntry& e) { return e.path; },
          [](hist::TreeEntry& e, py::object v) { e.path = arg_str(v, "path"); }, "The entry's path in the tree.")
      .def_property(
          "name", [](const hist::TreeEntry& e) { return e.name; },
          [](hist::TreeEntry& e, py::object v) { e.name = arg_str(v, "name"); }, "The entry's name (a prefix of the memory's text).")
      .def("to_dict", [](const hist::TreeEntry& e) { return to_python(e.to_dict()); }, "The entry as a dict, as stored.")
      .def("__eq__", &equal_records<hist::TreeEntry>, py::arg("other"))
      .def("__repr__", [](const hist::TreeEntry& e) {
        // All four fields are text and go through shown(), so quotes or line breaks inside a value
        // appear escaped.
        return "TreeEntry(mode=" + shown(e.mode) +
               ", sha=" + shown(e.sha) +
               ", path=" + shown(e.path) +
               ", name=" + shown(e.name) + ")";
      });

  // The entries getter builds a new Python list of copied entries on each read. Appending to that
  // list, or editing an entry in it, leaves the tree as it was; use add_entry or assign a full
  // list.
  bound_class<hist::CognitiveTree>(m, "CognitiveTree", "One memory state: an ordered list of tree entries.")
      .def(py::init([](py::object entries) {
             hist::CognitiveTree tree;
             // None keeps the default entries of a new tree; anything else must be a list of
             // TreeEntry.
             if (!entries.is_none()) tree.entries = entry_list(entries, "entries");
             return tree;
           }),
           "The memories of one commit as a list of entries.",
           py::arg("entries") = py::none())
      .def_property(
          "entries", [](const hist::CognitiveTree& t) { return t.entries; },
          [](hist::CognitiveTree& t, py::object v) { t.entries = entry_list(v, "entries"); }, "The tree's entries.")
      .def(
          "add_entry",
          [](hist::CognitiveTree& t, py::object entry) {
            // Refuses None and foreign types by argument name before the cast below.
            if (!py::isinstance<hist::TreeEntry>(entry)) throw_type_error("entry", "TreeEntry", entry);
            // The tree receives a copy, so one Python entry can be added, edited and added again
            // without touching the first addition.
            t.add_entry(entry.cast<hist::TreeEntry>());
          },
          "Append an entry to the tree.",
          py::arg("entry"))
      .def(
          "get_entry",
          [](const hist::CognitiveTree& t, py::object path) -> py::object {
            // The pointer leads into the tree's own storage and is null when no entry has the
            // path. It must not outlive this call, since a later add_entry may move that storage.
            const hist::TreeEntry* entry = t.get_entry(arg_str(path, "path"));
            if (entry == nullptr) return py::none();
            // Casting a const reference copies the entry, so the Python object stays valid
            // whatever happens to the tree, and editing it does not change the tree.
            return py::cast(*entry);
          },
          "The entry with a given path, or None.",
          py::arg("path"))
      .def_property_readonly("sha", &hist::CognitiveTree::sha, "The tree's id: the SHA-256 of its canonical text.")
      .def("to_dict", [](const hist::CognitiveTree& t) { return to_python(t.to_dict()); }, "The tree as a dict, as stored.")
      .def_static(
          "from_dict", [](py::object data) { return hist::CognitiveTree::from_dict(dict_value(data, "data")); },
          "A tree from its dict.",
          py::arg("data"))
      .def("__eq__", &equal_records<hist::CognitiveTree>, py::arg("other"))
      .def("__repr__", [](const hist::CognitiveTree& t) {
        // Shows the number of entries and not the entries, so the text stays short for a large
        // tree.
        return "CognitiveTree(sha=" + t.sha() + ", entries=" + std::to_string(t.entries.size()) + ")";
      });
}

// Follows the same scheme as the blob: checked conversions in the constructor, copies from the
// getters, whole-value setters. The ids in tree_sha and parents are only checked as strings here;
// nothing looks them up in a store.
void init_commit(py::module_& m) {
  bound_class<hist::MemoryCommit>(m, "MemoryCommit", "A commit of one agent's memory state.")
      .def(py::init([](py::object tree_sha, py::object message, py::object author, py::object agent_id,
                       py::object parents, py::object timestamp, py::object stats) {
             // Arguments are converted in the order of the signature, so the first bad one is the
             // one reported, and no commit object results.
             hist::MemoryCommit commit;
             commit.tree_sha = arg_str(tree_sha, "tree_sha");
             commit.message = arg_str(message, "message");
             commit.author = arg_str(author, "author");
             commit.agent_id = arg_str(agent_id, "agent_id");
             commit.parents = arg_opt_str_list(parents, "parents");
             std::optional<std::string> time = arg_opt_str(timestamp, "timestamp");
             // As with a blob's created_at, only a missing timestamp becomes the current time. Two
             // commits built from the same arguments without a timestamp can therefore differ;
             // pass one for a repeatable result.
             commit.timestamp = time ? *time : timeutil::now_iso();
             // None gives an empty map. The stats setter is stricter and takes only a dict.
             commit.stats = opt_dict_value(stats, "stats");
             return commit;
           }),
           "One commit of an agent's memory history.",
           py::arg("tree_sha"), py::arg("message"), py::arg("author"), py::arg("agent_id"),
           py::arg("parents") = py::none(), py::arg("timestamp") = py::none(), py::arg("stats") = py::none())
      .def_property(
          "tree_sha", [](const hist::MemoryCommit& c) { return c.tree_sha; },
          [](hist::MemoryCommit& c, py::object v) { c.tree_sha = arg_str(v, "tree_sha"); }, "The id of the commit's tree.")
      .def_property(
          "message", [](const hist::MemoryCommit& c) { return c.message; },
          [](hist::MemoryCommit& c, py::object v) { c.message = arg_str(v, "message"); }, "The commit's message.")
      .def_property(
          "author", [](const hist::MemoryCommit& c) { return c.author; },
          [](hist::MemoryCommit& c, py::object v) { c.author = arg_str(v, "author"); }, "Who made the commit.")
      .def_property(
          "agent_id", [](const hist::MemoryCommit& c) { return c.agent_id; },
          [](hist::MemoryCommit& c, py::object v) { c.agent_id = arg_str(v, "agent_id"); }, "The agent whose line of history the commit is on.")
      .def_property(
          "parents", [](const hist::MemoryCommit& c) { return c.parents; },
          [](hist::MemoryCommit& c, py::object v) { c.parents = arg_str_list(v, "parents"); }, "The ids of the commit's parents.")
      .def_property(
          "timestamp", [](const hist::MemoryCommit& c) { return c.timestamp; },
          [](hist::MemoryCommit& c, py::object v) { c.timestamp = arg_str(v, "timestamp"); }, "When the commit was made (ISO 8601 local time).")
      .def_property(
          "stats", [](const hist::MemoryCommit& c) { return to_python(c.stats); },
          [](hist::MemoryCommit& c, py::object v) { c.stats = dict_value(v, "stats"); }, "The commit's counts (memories added, total).")
      .def_property_readonly("sha", &hist::MemoryCommit::sha, "The commit's id: the SHA-256 of its canonical text.")
      .def("to_dict", [](const hist::MemoryCommit& c) { return to_python(c.to_dict()); }, "The commit as a dict, as stored.")
      .def_static(
          "from_dict", [](py::object data) { return hist::MemoryCommit::from_dict(dict_value(data, "data")); },
          "A commit from its dict.",
          py::arg("data"))
      .def("__eq__", &equal_records<hist::MemoryCommit>, py::arg("other"))
      .def("__repr__", [](const hist::MemoryCommit& c) {
        // Prints both ids without quotes. Message, author and agent are left out, so use to_dict
        // to see the full commit.
        return "MemoryCommit(sha=" + c.sha() + ", tree=" + c.tree_sha + ")";
      });
}

}  // namespace

// Each step only adds its own names to the module and reads nothing that another step added.
void init_records(py::module_& m) {
  init_object_type(m);
  init_blob(m);
  init_tree(m);
  init_commit(m);
}

}  // namespace quarrin::bind::ostrel
