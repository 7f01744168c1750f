#include "memory/plenth/folder_permissions.h"

namespace quarrin::plenth {

namespace {

// Each row gives user_read, user_write and agent_write (the document
// folders also user_delete); the rest keep their defaults.
FolderPermissions row(bool user_write, bool agent_write, bool user_delete = false) {
  FolderPermissions p;
  p.user_read = true;
  p.user_write = user_write;
  p.agent_write = agent_write;
  p.user_delete = user_delete;
  return p;
}

const std::array<FolderPermissions, kFolderTypes.size()> kTable = {
    row(false, true),        // episodic
    row(true, true),         // semantic
    row(true, true),         // procedural
    row(false, true),        // working
    row(true, false, true),  // knowledge
    row(true, false, true),  // references
    row(false, true),        // snapshots
    row(false, true),        // sessions
    row(false, true),        // activity
    row(false, true),        // errors
};

}  // namespace

const FolderPermissions& folder_permissions(size_t index) { return kTable.at(index); }

bool check_permission(std::optional<size_t> folder, std::string_view actor, std::string_view action) {
  if (!folder || *folder >= kTable.size()) return false;
  const FolderPermissions& p = kTable[*folder];
  if (actor == "user") {
    if (action == "read") return p.user_read;
    if (action == "write") return p.user_write;
    if (action == "delete") return p.user_delete;
    return false;
  }
  if (actor == "agent") {
    if (action == "read") return p.agent_read;
    if (action == "write") return p.agent_write;
    if (action == "delete") return p.agent_delete;
  }
  return false;
}

}  // namespace quarrin::plenth
