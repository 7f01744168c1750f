// Ostrel: the store layout, object files, refs and HEAD.
#include <pybind11/stl.h>

#include <memory>

#include "bindings/ostrel/ostrel_parts.h"
#include "bindings/support/ownership.h"
#include "memory/ostrel/history_format.h"
#include "memory/ostrel/ostrel.h"

namespace quarrin::bind::ostrel {

namespace hist = quarrin::history;

namespace {

// A copy of a record argument, so no other thread can change it while the
// GIL is released.
template <class Record>
Record record_arg(py::handle value, const char* name, const char* expected) {
  // The type check raises an error that names the argument and the expected type; None fails it as
  // well. The cast by value then makes the copy. Both touch Python objects, so this must run
  // before the GIL is released.
  if (!py::isinstance<Record>(value)) throw_type_error(name, expected, value);
  return value.cast<Record>();
}

}  // namespace

// The methods that do store work share one shape. Arguments are first turned into native values
// while the GIL is held, then the store call runs inside without_gil, and its result becomes a
// Python object only after the GIL is back. Keep that order when adding a method: the inner lambda
// must not touch a py::object, since using one without the GIL is undefined behaviour. Capturing
// by reference is fine because the lambda finishes before the method's locals go away.
void init_store(py::module_& m) {
  using hist::Ostrel;
  // The shared_ptr holder must match what the factory below returns. It also lets native code keep
  // the store alive after Python has dropped its own reference.
  bound_class<Ostrel, std::shared_ptr<Ostrel>>(m, "Ostrel", "Content-addressed object and ref store.")
      .def(py::init([](py::object root_path) {
             // Converted to a native string first, because the constructor call below runs without
             // the GIL.
             std::string root = arg_path(root_path, "root_path");
             // Opening the store may create folders, so it counts as disk work and other Python
             // threads can run meanwhile.
             return without_gil([&] { return std::make_shared<Ostrel>(root); });
           }),
           "Open the content-addressed object store under root_path, creating its folders when missing.",
           py::arg("root_path") = std::string(history::format::kDefaultRoot))
      .def_property_readonly("root_path", &Ostrel::root_path, "The store's root folder.")
      .def_property_readonly("objects_path", &Ostrel::objects_path, "The folder of the stored objects.")
      .def_property_readonly("refs_path", &Ostrel::refs_path, "The folder of the refs.")
      .def_property_readonly("heads_path", &Ostrel::heads_path, "The folder of the branch refs.")
      .def_property_readonly("tags_path", &Ostrel::tags_path, "The folder of the tag refs.")
      .def_property_readonly("agents_path", &Ostrel::agents_path, "The folder of the agents' head refs.")
      .def("_ensure_dirs", [](const Ostrel& s) { without_gil([&] { s.ensure_dirs(); }); })
      .def(
          "_object_path", [](const Ostrel& s, py::object sha) { return s.object_path(arg_str(sha, "sha")); },
          py::arg("sha"))
      .def(
          "write_object",
          [](const Ostrel& s, py::object obj_data, py::object sha) {
            // The whole dict is converted to a native value up front, so another thread that
            // changes the Python dict during the write has no effect on what is stored.
            json::Value data = dict_value(obj_data, "obj_data");
            // The id is the caller's and is passed on as given; it is not derived from the dict
            // here. The store_ methods below take no id and return one instead.
            std::string id = arg_str(sha, "sha");
            return without_gil([&] { return s.write_object(data, id); });
          },
          "Store a dict as the compressed object with id sha; returns sha.",
          py::arg("obj_data"), py::arg("sha"))
      .def(
          "read_object",
          [](const Ostrel& s, py::object sha) {
            std::string id = arg_str(sha, "sha");
            // The inner call ends, and the GIL is held again, before json_or_none builds the dict
            // or None.
            return json_or_none(without_gil([&] { return s.read_object(id); }));
          },
          "The dict stored as object sha, or None when there is none.",
          py::arg("sha"))
      .def(
          "object_exists",
          [](const Ostrel& s, py::object sha) {
            std::string id = arg_str(sha, "sha");
            // Returns a plain bool, which pybind11 converts after the lambda has returned and the
            // GIL is held.
            return without_gil([&] { return s.object_exists(id); });
          },
          "Whether an object with id sha is stored.",
          py::arg("sha"))
      .def(
          "store_blob",
          [](const Ostrel& s, py::object blob) {
            // Takes its own copy of the blob, so a Python thread may assign to the original while
            // the store works on this one.
            const auto record = record_arg<hist::MemoryBlob>(blob, "blob", "MemoryBlob");
            return without_gil([&] { return s.store_blob(record); });
          },
          "Store a memory blob; returns its id.",
          py::arg("blob"))
      .def(
          "store_tree",
          [](const Ostrel& s, py::object tree) {
            // Copies the tree with its whole entry list, so the cost grows with the number of
            // entries.
            const auto record = record_arg<hist::CognitiveTree>(tree, "tree", "CognitiveTree");
            return without_gil([&] { return s.store_tree(record); });
          },
          "Store a tree; returns its id.",
          py::arg("tree"))
      .def(
          "store_commit",
          [](const Ostrel& s, py::object commit) {
            // The copy includes the parents and stats, so all that the store reads is native data.
            const auto record = record_arg<hist::MemoryCommit>(commit, "commit", "MemoryCommit");
            return without_gil([&] { return s.store_commit(record); });
          },
          "Store a commit; returns its id.",
          py::arg("commit"))
      .def(
          "get_blob",
          [](const Ostrel& s, py::object sha) {
            std::string id = arg_str(sha, "sha");
            // An empty optional becomes None, otherwise the record is moved into a new Python
            // object. That object is separate from the store: editing it changes nothing there
            // until it is passed to store_blob.
            return or_none(without_gil([&] { return s.get_blob(id); }));
          },
          "The memory blob with id sha, or None.",
          py::arg("sha"))
      .def(
          "get_tree",
          [](const Ostrel& s, py::object sha) {
            std::string id = arg_str(sha, "sha");
            // Same path as get_blob: a new tree object, or None.
            return or_none(without_gil([&] { return s.get_tree(id); }));
          },
          "The tree with id sha, or None.",
          py::arg("sha"))
      .def(
          "get_commit",
          [](const Ostrel& s, py::object sha) {
            std::string id = arg_str(sha, "sha");
            // Yields the commit alone; its tree has to be fetched with get_tree and the commit's
            // tree_sha.
            return or_none(without_gil([&] { return s.get_commit(id); }));
          },
          "The commit with id sha, or None.",
          py::arg("sha"))
      .def("get_head", [](const Ostrel& s) { return or_none(without_gil([&] { return s.get_head(); })); }, "The commit id HEAD leads to, or None when its ref does not exist yet.")
      .def(
          "set_head",
          [](const Ostrel& s, py::object ref_or_sha, py::object symbolic) {
            // How this text is read depends on symbolic, which defaults to true and means a ref.
            // To point HEAD straight at a commit id, pass symbolic=False.
            std::string target = arg_str(ref_or_sha, "ref_or_sha");
            bool sym = arg_bool(symbolic, "symbolic");
            without_gil([&] { s.set_head(target, sym); });
          },
          "Point HEAD at a ref (symbolically) or at a commit id.",
          py::arg("ref_or_sha"), py::arg("symbolic") = true)
      .def(
          "_resolve_ref",
          [](const Ostrel& s, py::object ref_path) {
            std::string path = arg_str(ref_path, "ref_path");
            // None means that the ref led to no id; it is not raised as an error by this layer.
            return or_none(without_gil([&] { return s.resolve_ref(path); }));
          },
          py::arg("ref_path"))
      .def(
          "update_ref",
          [](const Ostrel& s, py::object ref_path, py::object sha) {
            // Both arguments are converted before the store is called, so a bad sha is refused
            // before the ref is touched.
            std::string path = arg_str(ref_path, "ref_path");
            std::string id = arg_str(sha, "sha");
            without_gil([&] { s.update_ref(path, id); });
          },
          "Point a ref at a commit id, creating the ref when missing.",
          py::arg("ref_path"), py::arg("sha"))
      .def(
          "get_branch",
          [](const Ostrel& s, py::object name) {
            // The string owns its text, so nothing depends on the Python name once the GIL is
            // released.
            std::string n = arg_str(name, "name");
            return or_none(without_gil([&] { return s.get_branch(n); }));
          },
          "The commit id of a branch, or None.",
          py::arg("name"))
      .def(
          "set_branch",
          [](const Ostrel& s, py::object name, py::object sha) {
            // Takes a branch name, where update_ref takes a ref path.
            std::string n = arg_str(name, "name");
            std::string id = arg_str(sha, "sha");
            without_gil([&] { s.set_branch(n, id); });
          },
          "Point a branch at a commit id.",
          py::arg("name"), py::arg("sha"))
      .def("list_branches", [](const Ostrel& s) { return to_python(without_gil([&] { return s.list_branches(); })); }, "The branches with their commit ids.")
      .def(
          "create_tag",
          [](const Ostrel& s, py::object name, py::object sha) {
            // No look at an existing tag is made here; the name and id go straight to the store.
            std::string n = arg_str(name, "name");
            std::string id = arg_str(sha, "sha");
            without_gil([&] { s.create_tag(n, id); });
          },
          "Create or move a tag to a commit id.",
          py::arg("name"), py::arg("sha"))
      .def(
          "get_tag",
          [](const Ostrel& s, py::object name) {
            std::string n = arg_str(name, "name");
            // An unknown tag gives None, like an unknown branch, so callers must test for it
            // before using the id.
            return or_none(without_gil([&] { return s.get_tag(n); }));
          },
          "The commit id of a tag, or None.",
          py::arg("name"))
      .def("list_tags", [](const Ostrel& s) { return to_python(without_gil([&] { return s.list_tags(); })); }, "The tags with their commit ids.")
      .def(
          "get_agent_head",
          [](const Ostrel& s, py::object agent_id) {
            // Agent heads are kept apart from branches and tags, with their own getter, setter and
            // listing.
            std::string agent = arg_str(agent_id, "agent_id");
            return or_none(without_gil([&] { return s.get_agent_head(agent); }));
          },
          "The commit id of an agent's head, or None.",
          py::arg("agent_id"))
      .def(
          "set_agent_head",
          [](const Ostrel& s, py::object agent_id, py::object sha) {
            // Passes on only the agent's head. HEAD and the branches have their own setters and
            // are not called from here.
            std::string agent = arg_str(agent_id, "agent_id");
            std::string id = arg_str(sha, "sha");
            without_gil([&] { s.set_agent_head(agent, id); });
          },
          "Point an agent's head at a commit id.",
          py::arg("agent_id"), py::arg("sha"))
      .def("list_agent_refs",
           [](const Ostrel& s) { return to_python(without_gil([&] { return s.list_agent_refs(); })); }, "The agents with their head commit ids.");
}

}  // namespace quarrin::bind::ostrel
