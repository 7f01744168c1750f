/*
 * Keeps records as compressed files named by the hash of their canonical text. Storing goes from
 * record to text, to id, to zlib bytes, to a create that leaves an existing file alone; reading
 * goes back through the file, zlib, JSON and a check of the "type" member before from_dict()
 * builds the record. The id forms the file path, so it is validated before a file is opened,
 * looked for or written.
 */
#include "memory/ostrel/object_store.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/paths.h"
#include "common/stored_nesting.h"
#include "common/zlib_codec.h"
#include "memory/ostrel/history_format.h"
#include "memory/ostrel/object_id.h"
#include "memory/ostrel/text_deflater.h"

namespace quarrin::history {

ObjectStore::ObjectStore(std::string objects_path) : objects_path_(std::move(objects_path)) {}

// With a fan-out of two, an id starting "930964e4" gives the folder "93" and a file name starting
// "0964e4". The id is not validated here; a string shorter than the fan-out leaves `rest` empty
// instead of making substr() throw.
std::string ObjectStore::object_path(std::string_view sha) const {
  std::string_view fan = sha.substr(0, std::min(sha.size(), format::kFanoutLength));
  std::string_view rest = sha.substr(fan.size());
  return paths::join(objects_path_, {fan, rest});
}

void ObjectStore::write_text(std::string_view canonical, std::string_view sha) const {
  if (!is_valid_object_id(sha)) throw ValueError("invalid object id: " + std::string(sha));
  files::write_file_atomic_creating_folder(object_path(sha), compress_with_reused_stream(canonical));
}

std::optional<files::FileIdentity> ObjectStore::store_compressed(std::span<const std::string_view> pieces,
                                                                 std::string_view sha) const {
  if (!is_valid_object_id(sha)) throw ValueError("invalid object id: " + std::string(sha));
  return files::create_file_atomic(object_path(sha), pieces);
}

// The id, the kind of the value and the JSON text are all settled before the write, so a refused
// argument leaves the existing file as it was. `sha` is taken as given, not computed from the
// data.
std::string ObjectStore::write_object(const json::Value& obj_data, std::string_view sha) const {
  if (!is_valid_object_id(sha)) throw ValueError("invalid object id: " + std::string(sha));
  if (!obj_data.is_object()) throw TypeError("obj_data must be a dict");
  write_text(canonical_text(obj_data), sha);
  return std::string(sha);
}

std::optional<json::Value> ObjectStore::read_object(std::string_view sha) const {
  if (!is_valid_object_id(sha)) return std::nullopt;
  std::string raw;
  try {
    raw = files::read_file(object_path(sha));
  } catch (const OSError& e) {
    // Nothing at the path (or no two-digit folder): the object is absent.
    if (e.error_number() == ENOENT || e.error_number() == ENOTDIR) return std::nullopt;
    // Any other failure, such as denied access, must not pass for an absent object.
    throw;
  }
  std::string payload = codec::zlib_decompress(raw);
  // The depth limit bounds the nesting accepted from a stored file.
  json::Value value = json::parse(payload, nullptr, stored_nesting::kMaxStoredReadDepth);
  if (!value.is_object()) throw TypeError("object " + std::string(sha) + " is not a JSON object");
  return value;
}

bool ObjectStore::object_exists(std::string_view sha) const {
  if (!is_valid_object_id(sha)) return false;
  return files::exists(object_path(sha));
}

std::optional<files::FileIdentity> ObjectStore::store_text(std::string_view canonical, std::string_view sha) const {
  // Objects are nearly always new: compressing one that turns out to exist
  // costs less than looking for every one first.
  const std::string compressed = compress_with_reused_stream(canonical);
  // store_compressed() takes a list of pieces, so the whole stream goes in as one. The view points
  // into `compressed`, which has to live until the call returns.
  const std::string_view pieces[] = {compressed};
  return store_compressed(pieces, sha);
}

// The text is made once and used for both the hash and the file, so the two cannot differ. The
// result of store_text() is dropped because an object already present under this id is as good as
// a new one: the id is returned either way.
std::string ObjectStore::store_blob(const MemoryBlob& blob) const {
  std::string text = blob.canonical_text();
  std::string sha = object_id_of_text(text);
  store_text(text, sha);
  return sha;
}

std::string ObjectStore::store_tree(const CognitiveTree& tree) const {
  std::string text = tree.canonical_text();
  std::string sha = object_id_of_text(text);
  store_text(text, sha);
  return sha;
}

std::string ObjectStore::store_commit(const MemoryCommit& commit) const {
  std::string text = commit.canonical_text();
  std::string sha = object_id_of_text(text);
  store_text(text, sha);
  return sha;
}

// A record of another kind counts as absent, not as an error: get_blob() with the id of a tree
// returns nullopt. read_object() has already made sure that the value is a map, so find() may be
// called on it.
std::optional<json::Value> ObjectStore::read_typed(std::string_view sha, std::string_view type) const {
  std::optional<json::Value> data = read_object(sha);
  if (!data || data->size() == 0) return std::nullopt;
  const json::Value* kind = data->find(format::kTypeKey);
  if (kind == nullptr || !kind->is_string() || kind->as_string() != type) return std::nullopt;
  return data;
}

std::optional<MemoryBlob> ObjectStore::get_blob(std::string_view sha) const {
  std::optional<json::Value> data = read_typed(sha, format::kTypeBlob);
  if (!data) return std::nullopt;
  return MemoryBlob::from_dict(*data);
}

std::optional<CognitiveTree> ObjectStore::get_tree(std::string_view sha) const {
  std::optional<json::Value> data = read_typed(sha, format::kTypeTree);
  if (!data) return std::nullopt;
  return CognitiveTree::from_dict(*data);
}

std::optional<MemoryCommit> ObjectStore::get_commit(std::string_view sha) const {
  std::optional<json::Value> data = read_typed(sha, format::kTypeCommit);
  if (!data) return std::nullopt;
  return MemoryCommit::from_dict(*data);
}

}  // namespace quarrin::history
