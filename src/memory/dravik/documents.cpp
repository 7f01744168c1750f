// Documents: named texts an agent keeps in folders, stored as plain records
// (never staged, embedded or searched).
#include <utility>

#include "common/ids.h"
#include "common/record.h"
#include "common/stored_nesting.h"
#include "common/timestamp.h"
#include "common/utf8.h"
#include "memory/dravik/local_dravik.h"
#include "memory/dravik/record_lists.h"

namespace quarrin::dravik {

namespace {
constexpr std::string_view kDocuments = "documents";
}  // namespace

// The checks come first and the append last, so a refused document changes nothing. The id stays
// in its own variable because the record is moved away before the id is logged and returned.
std::string LocalDravik::add_document(const NewDocument& document) {
  // size_bytes is the content's UTF-8 length: content holding a lone
  // surrogate has none, and fails before anything is written.
  utf8::check_encodable(document.content);
  // The 2 counts the levels above the value once stored: the documents list and the record in it.
  stored_nesting::check_storable(document.tags, 2, "tags");
  stored_nesting::check_storable(document.metadata, 2, "metadata");
  std::string id = ids::uuid4();
  json::Value record = record::new_map();
  record::set(record, "id", json::Value(id));
  record::set(record, "filename", json::Value(document.filename));
  record::set(record, "content", json::Value(document.content));
  record::set(record, "folder", json::Value(document.folder));
  record::set(record, "content_type", json::Value(document.content_type));
  // Counts bytes, not characters: a content of "é" gives 2.
  record::set(record, "size_bytes", json::Value(static_cast<int64_t>(document.content.size())));
  record::set(record, "description", json::Value(document.description));
  // Tags that are empty or no array become a new empty list, and metadata that is empty or no map
  // becomes an empty map, so both keys hold a container.
  bool keep_tags = document.tags.is_array() && !document.tags.as_array().empty();
  record::set(record, "tags", keep_tags ? document.tags : record::new_list());
  bool keep_metadata = document.metadata.is_object() && !document.metadata.as_object().empty();
  record::set(record, "metadata", keep_metadata ? document.metadata : record::new_map());
  record::set(record, "agent_id", json::Value(document.agent_id));
  record::set(record, "created_at", json::Value(timeutil::now_iso()));
  record::set(record, "updated_at", json::Value(timeutil::now_iso()));
  append_record(document.agent_id, kDocuments, std::move(record));

  // Runs after the append, so an append that throws leaves no activity entry for the document.
  log_activity(document.agent_id, "mutation", "create", "document", id, "user", document.agent_id);
  return id;
}

// The id may be shortened to its first characters; the first match in file order wins. The result
// is a copy, since the found pointer reaches into the list that the shared pointer keeps alive,
// and a null value means no match.
json::Value LocalDravik::get_document_by_id(std::string_view agent_id, std::string_view doc_id) {
  std::shared_ptr<const json::Value> list = load_agent_data(agent_id, kDocuments);
  const json::Value* found = find_by_prefix(items_of(*list, kDocuments), doc_id);
  return found ? *found : json::Value();
}

json::Value LocalDravik::list_documents(std::string_view agent_id, std::optional<std::string_view> folder,
                                        int64_t limit) {
  std::shared_ptr<const json::Value> list = load_agent_data(agent_id, kDocuments);
  return newest_first(items_of(*list, kDocuments), "folder", folder, 0, limit);
}

// Needs the exact id, unlike the look-up above: a prefix that finds a document does not delete it.
// When nothing is removed, nothing is logged either.
bool LocalDravik::delete_document(std::string_view agent_id, std::string_view doc_id) {
  if (!remove_exact(agent_id, kDocuments, doc_id)) return false;
  log_activity(agent_id, "mutation", "delete", "document", doc_id, "user", agent_id);
  return true;
}

int64_t LocalDravik::count_documents(std::string_view agent_id, std::optional<std::string_view> folder) {
  return count_records(agent_id, kDocuments, "folder", folder);
}

}  // namespace quarrin::dravik
