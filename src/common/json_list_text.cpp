#include "common/json_list_text.h"

#include "common/json_writer.h"

namespace quarrin::json {

std::string indented_list_item(const Value& item) {
  std::string own = dump_indented(item);
  size_t breaks = 0;
  for (char c : own) breaks += c == '\n';
  if (breaks == 0) return own;
  std::string out;
  out.reserve(own.size() + 2 * breaks);
  for (char c : own) {
    out.push_back(c);
    if (c == '\n') out.append("  ");
  }
  return out;
}

std::string indented_list_from_items(const std::vector<std::string>& item_texts) {
  if (item_texts.empty()) return "[]";
  size_t total = 4;
  for (const std::string& text : item_texts) total += text.size() + 4;
  std::string out;
  out.reserve(total);
  out += "[\n  ";
  for (size_t i = 0; i < item_texts.size(); ++i) {
    if (i > 0) out += ",\n  ";
    out += item_texts[i];
  }
  out += "\n]";
  return out;
}

}  // namespace quarrin::json
