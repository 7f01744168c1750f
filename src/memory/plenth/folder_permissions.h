// The memory folder view's vocabulary: its ten leaf folders, the access
// levels a host may speak of, and the advisory table of who may read, write
// and delete the files of each folder.
//
// The table is advice for the host: no operation of the view consults it.
// Callers see every name and value here: never rename or reorder.
//
// Thread safety: constants and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quarrin::plenth {

struct NamedValue {
  std::string_view name;   // the enumeration member's name
  std::string_view value;  // its value text
};

// The leaf folders, in this order; a folder is named by its index here.
inline constexpr std::array<NamedValue, 10> kFolderTypes = {{
    {"EPISODIC", "context/episodic"},
    {"SEMANTIC", "context/semantic"},
    {"PROCEDURAL", "context/procedural"},
    {"WORKING", "context/working"},
    {"KNOWLEDGE", "documents/knowledge"},
    {"REFERENCES", "documents/references"},
    {"SNAPSHOTS", "checkpoints/snapshots"},
    {"SESSIONS", "checkpoints/sessions"},
    {"ACTIVITY", "logs/activity"},
    {"ERRORS", "logs/errors"},
}};

inline constexpr std::array<NamedValue, 6> kAccessLevels = {{
    {"READ", "read"},
    {"WRITE", "write"},
    {"APPEND", "append"},
    {"DELETE", "delete"},
    {"FULL", "full"},
    {"NONE", "none"},
}};

// Six flags, in this field order, with these defaults.
struct FolderPermissions {
  bool user_read = true;
  bool user_write = false;
  bool user_delete = false;
  bool agent_read = true;
  bool agent_write = true;
  bool agent_delete = false;
};

inline constexpr std::array<std::string_view, 6> kPermissionFields = {
    "user_read", "user_write", "user_delete", "agent_read", "agent_write", "agent_delete"};

// The flags of the folder at `index` of kFolderTypes. REQUIRES: index < 10.
const FolderPermissions& folder_permissions(size_t index);

// Whether `actor` ("user" or "agent") may `action` ("read", "write",
// "delete") files of the folder at `folder` (an index of kFolderTypes, or
// nullopt for anything that is no folder). Words are compared exactly; any
// unknown folder, actor or action answers false.
bool check_permission(std::optional<size_t> folder, std::string_view actor, std::string_view action);

}  // namespace quarrin::plenth
