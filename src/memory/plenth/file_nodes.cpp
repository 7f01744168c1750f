/*
 * Turns stored records into the entries of the folder view. Both listed_name() and
 * records_to_nodes() go through shown(), which checks a record and works out its name, size and
 * type, so a name looked up singly always matches the listed one. A record that fails a check
 * yields nullopt and is left out rather than raising an error. file_node() then lays out the map
 * callers receive.
 */
#include "memory/plenth/file_nodes.h"

#include <charconv>
#include <cmath>

#include "common/json_repr.h"
#include "common/pystr.h"
#include "common/record.h"
#include "common/timestamp.h"

namespace quarrin::plenth {

namespace {

constexpr std::string_view kUnknown = "unknown";
constexpr size_t kStampLength = 19;
constexpr size_t kShortIdLength = 8;

// Everything a record's entry needs, or nothing when it cannot be shown.
struct Shown {
  std::string name;
  json::Value size;
  // Points into the record or at a literal, as created_at points into the record, so a Shown must
  // not outlive the record it came from.
  std::string_view content_type;
  std::optional<std::string_view> created_at;  // text only
  std::string id;
};

// str() of the member, "" when absent.
std::string text_of(const json::Value& record, std::string_view key, std::string_view absent) {
  // Only a missing member takes `absent`; one that is present but null still goes through
  // json::str.
  const json::Value* value = record::get(record, key);
  if (value == nullptr) return std::string(absent);
  return json::str(*value);
}

// Cuts first, then replaces: "2024-05-01T10:20:30.123" becomes "2024-05-01T10-20-30". The fraction
// and any zone suffix fall past character 19.
std::string stamp(const json::Value& record) {
  std::string text(pystr::prefix(text_of(record, "created_at", ""), kStampLength));
  for (char& c : text) {
    if (c == ':') c = '-';
  }
  return text.empty() ? std::string(kUnknown) : text;
}

std::string short_id(const std::string& id) { return std::string(pystr::prefix(id, kShortIdLength)); }

json::Value char_count(const std::string& text) { return json::Value(static_cast<int64_t>(pystr::length(text))); }

// int(x) of a stored number, exactly; nullopt for NaN and the infinities.
std::optional<json::Value> whole_number(const json::Value& value) {
  // Callers pass only values that record::is_number accepts. Bools and ints are answered first, so
  // as_float() below sees just the remaining numbers.
  if (value.is_bool()) return json::Value(int64_t{value.as_bool() ? 1 : 0});
  if (value.is_int()) return value;
  double x = value.as_float();
  if (!std::isfinite(x)) return std::nullopt;
  // The largest double has 309 digits before the point, so fixed notation with a sign fits.
  char buffer[400];
  // Truncates toward zero, so 2.9 gives "2" and -2.9 gives "-2". Going through decimal text avoids
  // a cast to int64_t, which would be undefined for a value such as 1e20.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::trunc(x), std::chars_format::fixed, 0);
  if (ec != std::errc()) return std::nullopt;
  std::string_view digits(buffer, static_cast<size_t>(end - buffer));
  // A value such as -0.4 truncates to negative zero, which prints as "-0"; an integer has no such
  // form.
  if (digits == "-0") digits = "0";
  return json::Value::from_int_text(digits);
}

std::optional<Shown> shown(RecordKind kind, const json::Value& record) {
  if (!record.is_object()) return std::nullopt;
  Shown out;
  // An absent or null time leaves created_at empty and the record is still shown; any other
  // non-text value rejects it.
  if (const json::Value* created = record::get(record, "created_at")) {
    if (created->is_string()) {
      out.created_at = std::string_view(created->as_string());
    } else if (!created->is_null()) {
      return std::nullopt;
    }
  }
  // "unknown" has seven characters, so short_id() keeps it whole in the file name.
  out.id = text_of(record, "id", kUnknown);
  switch (kind) {
    case RecordKind::kMemory: {
      const json::Value* content = record::get(record, "content");
      // Empty or otherwise falsy content gives way to "lossless_restatement"; with neither present
      // the size is 0.
      const json::Value* text = content != nullptr && record::truthy(*content)
                                    ? content
                                    : record::get(record, "lossless_restatement");
      out.size = text == nullptr ? json::Value(int64_t{0}) : char_count(json::str(*text));
      out.name = stamp(record) + "_" + short_id(out.id) + ".json";
      out.content_type = "json";
      break;
    }
    case RecordKind::kDocument: {
      const json::Value* filename = record::get(record, "filename");
      // Unlike created_at, a filename that is present but null is rejected here; only a missing
      // one gets the generated name.
      if (filename != nullptr && !filename->is_string()) return std::nullopt;
      const json::Value* type = record::get(record, "content_type");
      if (type != nullptr && !type->is_string()) return std::nullopt;
      const json::Value* bytes = record::get(record, "size_bytes");
      if (bytes == nullptr) {
        out.size = json::Value(int64_t{0});
      } else {
        if (!record::is_number(*bytes)) return std::nullopt;
        std::optional<json::Value> whole = whole_number(*bytes);
        if (!whole) return std::nullopt;
        out.size = std::move(*whole);
      }
      // A stored filename is used untouched, without time or id, so two documents can be listed
      // under the same name.
      out.name = filename != nullptr ? filename->as_string() : "Doc_" + short_id(out.id) + ".md";
      out.content_type = type != nullptr ? std::string_view(type->as_string()) : std::string_view("markdown");
      break;
    }
    case RecordKind::kCheckpoint:
    case RecordKind::kLog: {
      bool checkpoint = kind == RecordKind::kCheckpoint;
      const json::Value* value = record::get(record, checkpoint ? "metadata" : "details");
      // A missing member counts as the text "{}", giving size 2 rather than 0.
      out.size = char_count(value == nullptr ? std::string("{}") : json::str(*value));
      out.name = std::string(checkpoint ? "Checkpoint_" : "Log_") + stamp(record) + "_" + short_id(out.id) +
                 (checkpoint ? ".json" : ".txt");
      out.content_type = checkpoint ? "json" : "text";
      break;
    }
  }
  return out;
}

}  // namespace

json::Value file_node(std::string_view name, bool is_dir, std::string_view path, json::Value size,
                      std::optional<std::string_view> date, std::string_view content_type,
                      std::optional<std::string_view> id) {
  json::Value node = json::Value::object();
  json::Object& map = node.as_object();
  map.set("name", json::Value(name));
  map.set("path", json::Value(pystr::strip(path, "/")));
  map.set("type", json::Value(is_dir ? "directory" : "file"));
  map.set("size", std::move(size));
  // Without a date the entry takes the time of the call, so its last_modified differs from one
  // listing to the next.
  map.set("last_modified", json::Value(date && !date->empty() ? std::string(*date) : timeutil::now_iso()));
  map.set("content_type", json::Value(content_type));
  map.set("id", id ? json::Value(*id) : json::Value());
  return node;
}

std::optional<std::string> listed_name(RecordKind kind, const json::Value& record) {
  std::optional<Shown> entry = shown(kind, record);
  if (!entry) return std::nullopt;
  return std::move(entry->name);
}

json::Value records_to_nodes(RecordKind kind, const json::Value& records, std::string_view base_path) {
  json::Value nodes = json::Value::array();
  for (const json::Value& record : records.as_array()) {
    // `entry` holds views into `record`, which stays alive in `records` until file_node() has
    // copied them into the node.
    std::optional<Shown> entry = shown(kind, record);
    if (!entry) continue;
    std::string path(base_path);
    path += '/';
    path += entry->name;
    nodes.push_back(file_node(entry->name, false, path, std::move(entry->size), entry->created_at,
                              entry->content_type, std::string_view(entry->id)));
  }
  return nodes;
}

}  // namespace quarrin::plenth
