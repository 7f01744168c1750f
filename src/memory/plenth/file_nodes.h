// The entries of the memory folder view and the file names it gives each
// kind of stored record.
//
//   memory      <ts>_<id8>.json               size: characters of the text
//   document    its "filename", else Doc_<id8>.md    size: "size_bytes"
//   checkpoint  Checkpoint_<ts>_<id8>.json    size: characters of str(metadata)
//   log entry   Log_<ts>_<id8>.txt            size: characters of str(details)
//
// <ts> is "created_at" cut to 19 characters with ":" made "-" ("unknown"
// when that is empty); <id8> the first 8 characters of the id ("unknown"
// without one). Callers see every name: never change them.
//
// A record that cannot be shown (not a map, a "created_at" that is neither
// text nor null; for a document a "filename" or "content_type" that is not
// text or a "size_bytes" that is no finite number) has no entry and no name.
//
// Thread safety: pure functions (the current time is read for entries
// without a time of their own).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"

namespace quarrin::plenth {

enum class RecordKind { kMemory, kDocument, kCheckpoint, kLog };

// One entry as callers receive it: "name", "path" (every leading and
// trailing "/" removed), "type" ("directory" or "file"), "size" (an int),
// "last_modified" (`date` when non-empty, else the current local time),
// "content_type", "id" (null when absent).
json::Value file_node(std::string_view name, bool is_dir, std::string_view path, json::Value size,
                      std::optional<std::string_view> date, std::string_view content_type,
                      std::optional<std::string_view> id);
inline json::Value directory_node(std::string_view name, std::string_view path) {
  return file_node(name, true, path, json::Value(int64_t{0}), std::nullopt, "file", std::nullopt);
}

// The name a record is listed under, or nullopt when it cannot be shown.
std::optional<std::string> listed_name(RecordKind kind, const json::Value& record);

// The entries of `records` (an array) under `base_path`, in order, leaving
// out the records that cannot be shown.
json::Value records_to_nodes(RecordKind kind, const json::Value& records, std::string_view base_path);

}  // namespace quarrin::plenth
