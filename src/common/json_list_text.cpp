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

std::string indented_map_member(std::string_view key, const Value& value) {
  std::string out = dump_line(Value(std::string(key)));
  out += ": ";
  out += indented_list_item(value);
  return out;
}

namespace {

std::vector<std::string_view> framed_pieces(const std::vector<std::string>& item_texts, std::string_view empty,
                                            std::string_view open, std::string_view close) {
  if (item_texts.empty()) return {empty};
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * item_texts.size() + 1);
  pieces.emplace_back(open);
  for (size_t i = 0; i < item_texts.size(); ++i) {
    if (i > 0) pieces.emplace_back(",\n  ");
    pieces.emplace_back(item_texts[i]);
  }
  pieces.emplace_back(close);
  return pieces;
}

}  // namespace

std::vector<std::string_view> indented_list_pieces(const std::vector<std::string>& item_texts) {
  return framed_pieces(item_texts, "[]", "[\n  ", "\n]");
}

std::vector<std::string_view> indented_map_pieces(const std::vector<std::string>& member_texts) {
  return framed_pieces(member_texts, "{}", "{\n  ", "\n}");
}

std::string indented_list_from_items(const std::vector<std::string>& item_texts) {
  std::vector<std::string_view> pieces = indented_list_pieces(item_texts);
  size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  std::string out;
  out.reserve(total);
  for (std::string_view piece : pieces) out += piece;
  return out;
}

}  // namespace quarrin::json
