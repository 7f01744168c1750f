/*
 * Writes a history object's map as JSON in one fixed form and hashes such text with SHA-256 to get
 * the object's id, so changing canonical_options() would change ids.
 */
#include "memory/ostrel/object_id.h"

#include "common/ids.h"
#include "common/json_writer.h"
#include "memory/ostrel/history_format.h"

namespace quarrin::history {

bool is_valid_object_id(std::string_view id) noexcept {
  if (id.size() != format::kObjectIdLength) return false;
  for (char c : id) {
    // Capital digits are refused: ids are compared as text, so each needs a single spelling.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

json::DumpOptions canonical_options() {
  json::DumpOptions options;
  options.indent = -1;
  options.item_sep = format::kItemSeparator;
  options.key_sep = format::kKeySeparator;
  options.sort_keys = true;
  options.ensure_ascii = true;
  return options;
}

void append_canonical_text(std::string& out, const json::Value& map_form) {
  json::write_to(out, map_form, canonical_options());
}

std::string canonical_text(const json::Value& map_form) {
  return json::dump(map_form, canonical_options());
}

std::string object_id_of_text(std::string_view canonical) { return ids::sha256_hex(canonical); }

}  // namespace quarrin::history
