// Reading, writing and deleting the view's virtual files.
#include <mutex>
#include <new>
#include <utility>

#include "code/corvane/code_store_format.h"
#include "code/fennick/fennick.h"
#include "code/fennick/fennick_paths.h"
#include "common/record.h"
#include "common/errors.h"
#include "common/json_writer.h"
#include "common/pystr.h"

namespace quarrin::code {

namespace {

// The segments of a virtual path: leading and trailing "/" removed, split at
// every "/", empty segments kept. Nothing left gives no segment.
std::vector<std::string> segments_of(std::string_view path) {
  // "/files//app.py/" is trimmed to "files//app.py" and gives "files", "" and "app.py". The empty
  // answer for "/" matters because callers test the segment count before they index parts.
  std::string_view trimmed = pystr::strip(path, "/");
  if (trimmed.empty()) return {};
  return pystr::split(trimmed, "/");
}

// The reference points into the value held by `loaded`, so the caller's shared_ptr has to stay
// alive while the list or one of its records is in use.
const json::Array& list_of(const std::shared_ptr<const json::Value>& loaded, std::string_view data_type) {
  if (!loaded->is_array()) throw TypeError(std::string(data_type) + ".json holds None, not a list");
  return loaded->as_array();
}

// record.get(key, "").startswith(prefix). Throws TypeError when the stored
// value is not text.
bool starts_with_field(const json::Value& record, std::string_view key, std::string_view prefix) {
  const json::Value* value = record::get(record, key);
  if (value == nullptr) return prefix.empty();
  if (!value->is_string()) {
    throw TypeError(std::string("'") + value->kind_name() + "' object has no attribute 'startswith'");
  }
  return pystr::startswith(value->as_string(), prefix);
}

json::Value file_content(json::Value content, json::Value metadata, json::Value type) {
  json::Value answer = record::new_map();
  record::set(answer, "content", std::move(content));
  record::set(answer, "metadata", std::move(metadata));
  record::set(answer, "type", std::move(type));
  return answer;
}

json::Value json_file(const json::Value& value, json::Value metadata = record::new_map()) {
  return file_content(json::Value(json::dump_indented(value)), std::move(metadata),
                      json::Value(view_paths::kJsonType));
}

// The id prefix of a file segment: the text before its first "_", or
// nullopt without one.
std::optional<std::string_view> id_prefix(std::string_view segment) {
  size_t underscore = segment.find('_');
  // "1a2b3c4d_my_app.py" gives "1a2b3c4d". A leading underscore is refused too, because the prefix
  // would be empty and match the first record with a text id. The view returned points into the
  // segment, which must outlive it.
  if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
  return segment.substr(0, underscore);
}

}  // namespace

// Picks the source by the first segment and the record by the last; a path that leads nowhere
// gives a null value. A stored list of the wrong kind throws for files and sessions, while a
// snapshot failure other than lack of memory becomes null.
json::Value Fennick::read_file(std::string_view agent_id, std::string_view virtual_path) {
  namespace fc = format::ctx;
  std::vector<std::string> parts = segments_of(virtual_path);
  if (parts.size() < 2) return json::Value();
  std::string category = pystr::lower(parts[0]);
  const std::string& segment = parts.back();

  if (category == view_paths::kFiles) {
    if (parts.size() < 3) return json::Value();
    std::optional<std::string_view> prefix = id_prefix(segment);
    if (!prefix) return json::Value();
    std::shared_ptr<const json::Value> loaded = store_.load_agent_data_shared(agent_id, format::kFileContexts);
    // The first context in stored order whose id begins with the prefix wins. Neither the language
    // segment nor the name after the underscore is compared, whereas delete_file does check the
    // name.
    for (const json::Value& context : list_of(loaded, format::kFileContexts)) {
      if (!starts_with_field(context, fc::kId, *prefix)) continue;
      json::Value metadata = record::new_map();
      const json::Value empty_text{std::string()};
      const json::Value zero{int64_t{0}};
      struct Default {
        std::string_view key;
        const json::Value* fallback;
      };
      json::Value empty_list = record::new_list();
      for (const Default& item : {Default{fc::kFilePath, &empty_text}, Default{fc::kLanguage, &empty_text},
                                  Default{fc::kLineCount, &zero}, Default{fc::kSizeBytes, &zero},
                                  Default{fc::kContentHash, &empty_text}, Default{fc::kTokenEstimate, &zero},
                                  Default{fc::kAccessCount, &zero}, Default{fc::kCreatedAt, &empty_text},
                                  Default{fc::kLastAccessedAt, &empty_text}, Default{fc::kKeywords, &empty_list}}) {
        record::set(metadata, item.key, record::get_or(context, item.key, *item.fallback));
      }
      return file_content(record::get_or(context, fc::kContent, empty_text), std::move(metadata),
                          record::get_or(context, fc::kLanguage, json::Value(view_paths::kTextType)));
    }
    return json::Value();
  }

  if (category == view_paths::kSessions) {
    // What is left is used as a prefix, because list_sessions shortens ids:
    // "sessions/abcdef123456.json" finds the session whose id starts with "abcdef123456", the
    // earliest stored one if several do.
    std::string id = pystr::replace(segment, view_paths::kJson, "");
    std::shared_ptr<const json::Value> loaded = store_.load_agent_data_shared(agent_id, format::kCodingSessions);
    for (const json::Value& session : list_of(loaded, format::kCodingSessions)) {
      if (starts_with_field(session, format::session::kSessionId, id)) return json_file(session);
    }
    return json::Value();
  }

  if (category == view_paths::kSnapshots) {
    history::MemoryDAG* history = dag();
    if (history == nullptr) return json::Value();
    std::string id = pystr::replace(segment, view_paths::kJson, "");
    // The listing's name and its path both resolve: "1a2b3c4d_first try.json" and "1a2b3c4d.json"
    // come down to "1a2b3c4d".
    id = std::string(pystr::partition(id, "_")[0]);
    try {
      // The DAG works for one agent at a time, so choosing the agent and reading its log and state
      // share one hold of view_mu_. Another call's set_agent in between would switch the history
      // being read.
      MutexLock guard(view_mu_);
      history->set_agent(std::string(agent_id));
      std::string sha = id;
      if (!id.empty()) {
        json::Value log = history->log(view_paths::kSnapshotsListed);
        // The first listed commit whose sha begins with the id supplies the full sha. Without a
        // match `sha` keeps the id as given, so a full sha beyond the listed commits still reaches
        // export_state. An empty id skips the search, since it would match the first entry.
        for (const json::Value& entry : log.as_array()) {
          const json::Value* entry_sha = record::get(entry, "sha");
          if (entry_sha != nullptr && entry_sha->is_string() && pystr::startswith(entry_sha->as_string(), id)) {
            sha = entry_sha->as_string();
            break;
          }
        }
      }
      json::Value exported = history->export_state(std::string_view(sha));
      json::Value metadata = record::new_map();
      record::set(metadata, "commit_sha", json::Value(sha));
      return json_file(exported, std::move(metadata));
    } catch (const std::bad_alloc&) {
      throw;  // not a snapshot that cannot be read: no missing file stands in for it
    } catch (const std::exception&) {
      return json::Value();
    }
  }

  if (category == view_paths::kStats) {
    // A substring test, so "stats/overview" works as well as "stats/overview.json"; a segment with
    // both words gets the overview. view_mu_ must not be held here, because get_stats takes that
    // lock itself.
    if (segment.find(view_paths::kOverviewWord) != std::string::npos) return json_file(get_stats(agent_id));
    if (segment.find(view_paths::kTokenSavingsWord) != std::string::npos) {
      return json_file(store_.get_token_savings_report(agent_id));
    }
  }
  return json::Value();
}

namespace {

// A metadata field's value for the store: text, or `fallback` when absent
// (and, where the store allows none, when null).
std::string text_field(const WriteField& field, const char* name, bool none_allowed) {
  // An absent field is empty text even where null is refused. A non-empty bad_kind outranks the
  // value: the field is refused whatever `value` holds, and bad_kind is the kind named in the
  // message.
  if (!field.present) return "";
  if (field.bad_kind.empty() && field.value.is_string()) return field.value.as_string();
  if (field.bad_kind.empty() && field.value.is_null() && none_allowed) return "";
  std::string kind = field.bad_kind.empty() ? field.value.kind_name() : field.bad_kind;
  throw TypeError(std::string(name) + (none_allowed ? " must be str or None, not " : " must be str, not ") + kind);
}

}  // namespace

std::optional<std::string> Fennick::write_file(std::string_view agent_id, std::string_view virtual_path,
                                               std::string_view content, const WriteMetadata& metadata,
                                               double tokens_per_char) {
  // Path problems answer nullopt before the metadata is looked at, while metadata of the wrong
  // kind throws. Both checks come ahead of store_file_context, so a write refused by them leaves
  // the store as it was.
  std::vector<std::string> parts = segments_of(virtual_path);
  if (parts.size() < 3 || pystr::lower(parts[0]) != view_paths::kFiles) return std::nullopt;
  const std::string& language = parts[1];
  const std::string& file_name = parts[2];
  // "." or ".." would fold the default path onto another file's once
  // normalised (virtual/../app.py is app.py): such a write stores nothing.
  for (const std::string* segment : {&language, &file_name}) {
    if (*segment == "." || *segment == "..") return std::nullopt;
  }
  // "files/python/app.py" is stored under "virtual/python/app.py" by default. A file_path in the
  // metadata replaces that path, and null is refused there.
  std::string file_path = std::string(view_paths::kVirtualRoot) + "/" + language + "/" + file_name;
  if (metadata.file_path.present) file_path = text_field(metadata.file_path, "file_path", false);
  std::vector<std::string> keywords;
  if (metadata.keywords.present) {
    const WriteField& field = metadata.keywords;
    if (!field.bad_kind.empty() || !(field.value.is_array() || field.value.is_null())) {
      throw TypeError(std::string("keywords must be a list of str or None, not ") +
                      (field.bad_kind.empty() ? field.value.kind_name() : field.bad_kind));
    }
    if (field.value.is_array()) {
      for (const json::Value& word : field.value.as_array()) keywords.push_back(word.as_string());
    }
  }
  std::string session_id = text_field(metadata.session_id, "session_id", true);
  std::string summary = text_field(metadata.content_summary, "content_summary", true);
  json::Value answer = store_.store_file_context(agent_id, file_path, content, language, session_id, keywords,
                                                 summary, tokens_per_char);
  const json::Value* id = record::get(answer, "context_id");
  if (id == nullptr || id->is_null()) return std::nullopt;
  return id->as_string();
}

bool Fennick::delete_file(std::string_view agent_id, std::string_view virtual_path) {
  namespace fc = format::ctx;
  std::vector<std::string> parts = segments_of(virtual_path);
  if (parts.size() < 3 || pystr::lower(parts[0]) != view_paths::kFiles) return false;
  const std::string& segment = parts.back();
  std::optional<std::string_view> prefix = id_prefix(segment);
  if (!prefix) return false;
  // For "1a2b3c4d_my_app.py" the prefix has 8 characters, so the name starts at index 9:
  // "my_app.py". The prefix ends at the first underscore, so later ones stay in the name.
  std::string_view listed_name = std::string_view(segment).substr(prefix->size() + 1);

  // The look-up and the delete under one hold of the store lock, so the
  // record found is the record deleted.
  ScopedLock<StoreLock> guard(store_.lock());
  // The id is copied out of the shared list because the block drops its hold on that list before
  // delete_context runs.
  std::string context_id;
  {
    std::shared_ptr<const json::Value> loaded = store_.load_agent_data_shared(agent_id, format::kFileContexts);
    bool found = false;
    for (const json::Value& context : list_of(loaded, format::kFileContexts)) {
      if (!starts_with_field(context, fc::kId, *prefix)) continue;
      // The whole listed name must match too: the id prefix alone would
      // also take a file whose id merely begins like it.
      const json::Value* name = record::get(context, fc::kFileName);
      // file_nodes lists a context without a name as "unknown", so that is the name to give when
      // deleting it. A stored name that is not text matches nothing.
      bool same_name = name == nullptr ? listed_name == view_paths::kUnknown
                                       : name->is_string() && name->as_string() == listed_name;
      if (!same_name) continue;
      const json::Value* id = record::get(context, fc::kId);
      // id_prefix gives no empty prefix, so starts_with_field has already passed over records
      // without an id and thrown on an id that is not text.
      context_id = id != nullptr ? id->as_string() : std::string();
      found = true;
      break;
    }
    if (!found) return false;
  }
  json::Value answer = store_.delete_context(agent_id, context_id);
  const json::Value* count = record::get(answer, "deleted_count");
  return count != nullptr && count->is_int() && count->as_int() > 0;
}

}  // namespace quarrin::code
