// The object files of a history store: read, write and test objects by id
// under <root>/objects/<2 hex>/<62 hex> (docs/formats/history_objects.md).
//
// An object file is written once, when nothing exists under its id, through
// a temporary file renamed into place; nothing here deletes or rewrites one
// except write_object(), which replaces on purpose.
//
// Thread safety: holds only its folder path and may be used from any thread;
// two writers of one object write equal bytes and the last rename wins.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "common/json_value.h"
#include "memory/ostrel/cognitive_tree.h"
#include "memory/ostrel/memory_blob.h"
#include "memory/ostrel/memory_commit.h"

namespace quarrin::history {

class ObjectStore {
 public:
  // `objects_path`: the absolute path of the "objects" folder.
  explicit ObjectStore(std::string objects_path);

  const std::string& objects_path() const { return objects_path_; }

  // objects_path / first two characters / the rest. Pure string work.
  std::string object_path(std::string_view sha) const;

  // Compresses the canonical text of `obj_data` at the default zlib level
  // and replaces the file of `sha` with it, creating its two-digit folder.
  // Returns `sha`. Throws ValueError when `sha` is not a valid object id
  // (before touching the disk) or the data cannot be written as JSON,
  // OSError on a file-system failure.
  std::string write_object(const json::Value& obj_data, std::string_view sha) const;

  // The same for a canonical text already made (the object id's own text).
  void write_text(std::string_view canonical, std::string_view sha) const;

  // The object's map, or nullopt for an invalid id or a missing file (the
  // disk is not touched for an invalid id). Throws OSError when the file
  // cannot be read, ValueError for content that is not one zlib stream,
  // UnicodeError for a payload that is not UTF-8, JsonDecodeError for one
  // that is not JSON, TypeError when its top level is not an object.
  std::optional<json::Value> read_object(std::string_view sha) const;

  // True when `sha` is a valid id and an entry exists at its path.
  bool object_exists(std::string_view sha) const;

  // Stores the record under its id unless an object exists there already;
  // returns the id. Throws as write_object().
  std::string store_blob(const MemoryBlob& blob) const;
  std::string store_tree(const CognitiveTree& tree) const;
  std::string store_commit(const MemoryCommit& commit) const;

  // Stores `canonical` under `sha` unless an object exists there already.
  // Returns the identity of the file written, nullopt when there was one.
  // REQUIRES: sha is the object id of canonical.
  std::optional<files::FileIdentity> store_text(std::string_view canonical, std::string_view sha) const;

  // Stores the zlib stream `pieces` (stored as their concatenation) under
  // `sha` unless an object exists there already, and returns the identity
  // of the file written, nullopt when there was one. The look for an
  // existing object is the rename's own: a caller that expects a new object
  // need not look first. REQUIRES: the pieces are zlib_compress of the
  // canonical text whose id is sha. Throws ValueError for an invalid id,
  // OSError.
  std::optional<files::FileIdentity> store_compressed(std::span<const std::string_view> pieces,
                                                      std::string_view sha) const;

  // The record stored under `sha`, or nullopt when there is none, or the
  // stored map is empty or has another "type". Throws as read_object(), and
  // as the record's from_dict() for a map that lacks a required field.
  std::optional<MemoryBlob> get_blob(std::string_view sha) const;
  std::optional<CognitiveTree> get_tree(std::string_view sha) const;
  std::optional<MemoryCommit> get_commit(std::string_view sha) const;

 private:
  std::optional<json::Value> read_typed(std::string_view sha, std::string_view type) const;

  std::string objects_path_;
};

}  // namespace quarrin::history
