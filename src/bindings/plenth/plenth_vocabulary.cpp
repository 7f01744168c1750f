// FolderType, AccessLevel, FolderPermissions, FOLDER_PERMISSIONS and
// FileNode: the host's own Enum and dataclass types, so iteration, identity,
// equality and printing are exactly the host's.
#include <pybind11/pybind11.h>

#include "bindings/plenth/plenth_parts.h"
#include "bindings/support/py_records.h"
#include "bindings/support/args.h"
#include "memory/plenth/folder_permissions.h"

namespace quarrin::bind::plenth {

namespace {

using quarrin::plenth::NamedValue;

// Python source run once by init_vocabulary. It uses _dataclasses, _Optional and _now without
// defining them, so the scope it runs in has to supply them. The default_factory calls _now for
// each new node; a plain default would freeze the time at load. In to_dict, strip turns "/a/b/"
// into "a/b" and leaves the inner slash and the node's own path alone.
constexpr const char* kRecordSource = R"PY(
@_dataclasses.dataclass
class FolderPermissions:
    """Who may read, write and delete the files of one folder of the view."""

    user_read: bool = True
    user_write: bool = False
    user_delete: bool = False
    agent_read: bool = True
    agent_write: bool = True
    agent_delete: bool = False


@_dataclasses.dataclass
class FileNode:
    """One entry of the memory folder view: a virtual folder or file."""

    name: str
    path: str
    type: str
    size: int = 0
    last_modified: str = _dataclasses.field(default_factory=_now)
    content_type: str = "file"
    id: _Optional[str] = None

    def to_dict(self):
        """The entry as callers receive it, its path without leading or trailing "/"."""
        return {"name": self.name, "path": self.path.strip("/"), "type": self.type, "size": self.size,
                "last_modified": self.last_modified, "content_type": self.content_type, "id": self.id}


FolderPermissions.__init__.__doc__ = (
    "__init__(self, user_read: bool = True, user_write: bool = False, user_delete: bool = False, "
    "agent_read: bool = True, agent_write: bool = True, agent_delete: bool = False) -> None\n\n"
    "Six permission flags, by position or by name.")
FileNode.__init__.__doc__ = (
    "__init__(self, name: str, path: str, type: str, size: int = 0, last_modified: str = <now>, "
    "content_type: str = 'file', id: Optional[str] = None) -> None\n\nOne entry of the memory folder view.")
FileNode.to_dict.__doc__ = "to_dict(self) -> dict\n\n" + FileNode.to_dict.__doc__
)PY";

template <size_t N>
py::object make_enum(py::module_& m, const char* name, const std::array<NamedValue, N>& members, const char* doc) {
  py::list items;
  for (const NamedValue& member : members) items.append(py::make_tuple(to_py_str(member.name), to_py_str(member.value)));
  // Enum's functional form, with members in array order. The module name is passed explicitly
  // because Enum would otherwise infer it from the calling Python frame, which native code does
  // not have, and pickling relies on it.
  py::object type = py::module_::import("enum").attr("Enum")(name, items, py::arg("module") = m.attr("__name__"),
                                                              py::arg("qualname") = name);
  type.attr("__doc__") = doc;
  m.attr(name) = type;
  return type;
}

}  // namespace

void init_vocabulary(py::module_& m) {
  // Kept in a local because the permissions table below is keyed by this type's members.
  py::object folder_type = make_enum(m, "FolderType", quarrin::plenth::kFolderTypes,
                                     "The ten leaf folders of the memory folder view, each valued by its path.");
  make_enum(m, "AccessLevel", quarrin::plenth::kAccessLevels, "Levels of access to a folder's files.");

  py::dict scope = exec_record_source(m, kRecordSource);
  py::object permissions_type = scope["FolderPermissions"];
  m.attr("FolderPermissions") = permissions_type;

  py::dict table;
  // The index ties the two core tables together: entry i of kFolderTypes gets
  // folder_permissions(i), so both have to keep the same order.
  for (size_t i = 0; i < quarrin::plenth::kFolderTypes.size(); ++i) {
    const quarrin::plenth::FolderPermissions& p = quarrin::plenth::folder_permissions(i);
    py::object member = folder_type.attr(to_py_str(quarrin::plenth::kFolderTypes[i].name));
    // Passed by position, so the order has to match the fields of the FolderPermissions dataclass
    // above. All six are flags, so a swapped pair would raise no error and just give wrong
    // permissions.
    table[member] = permissions_type(p.user_read, p.user_write, p.user_delete, p.agent_read, p.agent_write,
                                     p.agent_delete);
  }
  m.attr("FOLDER_PERMISSIONS") = table;
  m.attr("FileNode") = scope["FileNode"];
}

}  // namespace quarrin::bind::plenth
