/*
 * Turns a memory into a map, the map into canonical text and that text into an id, so every field
 * takes part in the id, created_at included: equal contents with different times are different
 * objects. from_dict() goes the other way and checks each field as it reads it; the first failure
 * throws, and no partly filled blob gets out.
 */
#include "memory/ostrel/memory_blob.h"

#include <utility>

#include "common/errors.h"
#include "common/timestamp.h"
#include "memory/ostrel/history_format.h"
#include "memory/ostrel/object_id.h"
#include "memory/ostrel/record_fields.h"

namespace quarrin::history {

namespace fmt = format;

MemoryBlob MemoryBlob::with_content(std::string content) {
  MemoryBlob blob;
  blob.content = std::move(content);
  blob.created_at = timeutil::now_iso();
  return blob;
}

// Rebuilt on each call from the current fields, so an id taken before a field was changed no
// longer names this blob.
json::Value MemoryBlob::to_dict() const {
  json::Value out = json::Value::object();
  out.as_object().set(fmt::kTypeKey, json::Value(std::string(fmt::kTypeBlob)));
  out.as_object().set(fmt::kContent, json::Value(content));
  out.as_object().set(fmt::kMemoryType, json::Value(memory_type));
  out.as_object().set(fmt::kImportance, json::Value(importance));
  out.as_object().set(fmt::kTags, detail::string_list_value(tags));
  out.as_object().set(fmt::kKeywords, detail::string_list_value(keywords));
  out.as_object().set(fmt::kPersons, detail::string_list_value(persons));
  out.as_object().set(fmt::kMetadata, metadata);
  out.as_object().set(fmt::kCreatedAt, json::Value(created_at));
  return out;
}

std::string MemoryBlob::canonical_text() const { return history::canonical_text(to_dict()); }

std::string MemoryBlob::sha() const { return object_id_of_text(canonical_text()); }

MemoryBlob MemoryBlob::from_dict(const json::Value& data) {
  if (!data.is_object()) throw TypeError("blob data must be a dict");
  const json::Value* content = detail::find_member(data, fmt::kContent);
  if (content == nullptr) throw KeyError(std::string(fmt::kContent));
  MemoryBlob blob;
  blob.content = detail::as_string(*content, "blob content");
  // A key that is not found leaves the member's initial value in place. A map without "importance"
  // thus gives the same id as one that spells out 0.5, other fields being equal.
  if (const json::Value* v = detail::find_member(data, fmt::kMemoryType))
    blob.memory_type = detail::as_string(*v, "blob memory_type");
  if (const json::Value* v = detail::find_member(data, fmt::kImportance))
    blob.importance = detail::as_float(*v, "blob importance");
  if (const json::Value* v = detail::find_member(data, fmt::kTags))
    blob.tags = detail::as_string_list(*v, "blob tags");
  if (const json::Value* v = detail::find_member(data, fmt::kKeywords))
    blob.keywords = detail::as_string_list(*v, "blob keywords");
  if (const json::Value* v = detail::find_member(data, fmt::kPersons))
    blob.persons = detail::as_string_list(*v, "blob persons");
  if (const json::Value* v = detail::find_member(data, fmt::kMetadata))
    blob.metadata = detail::as_map(*v, "blob metadata");
  if (const json::Value* v = detail::find_member(data, fmt::kCreatedAt)) {
    blob.created_at = detail::as_string(*v, "blob created_at");
  } else {
    // The time of reading enters the id here, so reading the same map twice can give two ids. A
    // map whose id must be reproduced has to carry "created_at".
    blob.created_at = timeutil::now_iso();
  }
  return blob;
}

}  // namespace quarrin::history
