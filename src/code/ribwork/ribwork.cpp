/*
 * Turns a file's chunk maps into an outline, finds names in that outline, and keeps a sorted index
 * of values by key. build() makes one pass over the chunks: it splits the numbered content into
 * lines to collect imports, then files the chunk by its type under classes, methods or functions.
 * Because it is one pass, a class chunk must come before its methods for them to be listed under
 * it. retrieve_path() reads the finished map and relies on its index naming every listed symbol.
 * BSTIndex stands alone and shares no state with either.
 */
#include "code/ribwork/ribwork.h"

#include <unordered_set>

#include "code/skelby/code_chunk.h"
#include "common/record.h"
#include "common/unicode.h"

namespace quarrin::code::ribwork {

namespace {

// The lines of a numbered content: each "line:N " marker at the start or
// after a space opens a line that runs to the next marker.
struct NumberedLine {
  int64_t line;
  // A view into the chunk's content, usable only while that string lives.
  std::string_view text;
};

// Accepts "line:", at least one ASCII digit and a space, and writes the outputs only on success.
// For "line:12 x" at 0 it gives number 12 and text start 8. `pos` must not exceed the length, or
// compare() throws.
bool marker_at(std::string_view s, size_t pos, int64_t* number, size_t* text_start) {
  if (s.compare(pos, 5, "line:") != 0) return false;
  size_t i = pos + 5;
  size_t digits = i;
  int64_t n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {  // ASCII digits in every locale
    // Stops adding digits once n reaches 2^50, so n stays below 10 * 2^50, well inside 64 bits.
    // The remaining digits are still consumed, so the marker is recognised however long its number
    // is.
    if (n < (int64_t{1} << 50)) n = n * 10 + (s[i] - '0');
    ++i;
  }
  if (i == digits || i >= s.size() || s[i] != ' ') return false;
  *number = n;
  *text_start = i + 1;
  return true;
}

// "line:1 a line:2 b" gives {1, "a"} and {2, "b"}; the space before a marker belongs to neither
// text. Content that does not open with a marker gives no lines.
std::vector<NumberedLine> numbered_lines(std::string_view s) {
  std::vector<NumberedLine> lines;
  int64_t number = 0;
  size_t start = 0;
  if (!marker_at(s, 0, &number, &start)) return lines;
  size_t pos = start;
  for (;;) {
    size_t next = s.find(" line:", pos);
    int64_t next_number = 0;
    size_t next_start = 0;
    // A " line:" without digits and a space after it is ordinary text, so the search moves on and
    // it stays in the current line.
    while (next != std::string_view::npos && !marker_at(s, next + 1, &next_number, &next_start)) {
      next = s.find(" line:", next + 1);
    }
    if (next == std::string_view::npos) {
      lines.push_back({number, s.substr(start)});
      break;
    }
    lines.push_back({number, s.substr(start, next - start)});
    number = next_number;
    start = next_start;
    pos = next_start;
  }
  return lines;
}

std::string_view skip_spaces(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// A dotted module name at the start of `s`, by the store's import rule.
std::string_view module_word(std::string_view s) { return s.substr(0, unicode::dotted_name_end(s, 0)); }

// Modules named by one source line: "import a, b as c" or "from x import y".
std::vector<std::string> imported_modules(std::string_view text) {
  std::vector<std::string> out;
  text = skip_spaces(text);
  if (text.rfind("from ", 0) == 0) {
    std::string_view rest = skip_spaces(text.substr(5));
    std::string_view mod = module_word(rest);
    // The word "import" must follow the module, so a line of prose that starts with "from " names
    // nothing. Only the module is kept, not the names imported from it.
    if (!mod.empty() && skip_spaces(rest.substr(mod.size())).rfind("import", 0) == 0) {
      out.emplace_back(mod);
    }
  } else if (text.rfind("import ", 0) == 0) {
    std::string_view rest = text.substr(7);
    for (;;) {
      rest = skip_spaces(rest);
      std::string_view mod = module_word(rest);
      if (mod.empty()) break;
      out.emplace_back(mod);
      // Jumping to the next comma also passes over an "as" alias. For "os as o, sys" the first
      // round takes "os", and the rest becomes " sys" for the second.
      size_t comma = rest.find(',');
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  return out;
}

// `name` is given apart from the chunk because a method is listed without its class prefix. A
// missing line number becomes 0.
json::Value span_entry(std::string_view name, const json::Value& chunk) {
  json::Value entry = record::new_map();
  record::set(entry, "name", json::Value(std::string(name)));
  record::set(entry, "line", record::get_or(chunk, chunk_key::kStartLine, json::Value(int64_t{0})));
  record::set(entry, "end_line", record::get_or(chunk, "end_line", json::Value(int64_t{0})));
  return entry;
}

}  // namespace

json::Value ContextTreeBuilder::build(const json::Value& chunks, std::string_view file_path) const {
  json::Value classes = record::new_list();
  json::Value functions = record::new_list();
  json::Value imports = record::new_list();
  json::Value index = record::new_map();
  std::unordered_set<std::string> seen_modules;
  // Position of each class in `classes` by its full dotted name.
  std::map<std::string, size_t, std::less<>> class_at;

  if (chunks.is_array()) {
    for (const json::Value& chunk : chunks.as_array()) {
      if (!chunk.is_object()) continue;
      // Imports are read before the name and type are checked, so a chunk that adds no symbol can
      // still add imports.
      const json::Value* content = record::get(chunk, "content");
      if (content != nullptr && content->is_string()) {
        for (const NumberedLine& line : numbered_lines(content->as_string())) {
          for (std::string& module : imported_modules(line.text)) {
            // insert() copies the string, which leaves `module` intact for the entry below. The
            // set spans all chunks, so the first occurrence in chunk order supplies the line.
            if (!seen_modules.insert(module).second) continue;
            json::Value entry = record::new_map();
            record::set(entry, "module", json::Value(module));
            record::set(entry, "line", json::Value(line.line));
            imports.push_back(std::move(entry));
          }
        }
      }
      const json::Value* name_value = record::get(chunk, "name");
      const json::Value* type_value = record::get(chunk, "type");
      if (name_value == nullptr || !name_value->is_string() || type_value == nullptr ||
          !type_value->is_string()) {
        continue;
      }
      const std::string& name = name_value->as_string();
      const std::string& type = type_value->as_string();
      if (name.empty() || (type != "class" && type != "function" && type != "method")) continue;

      json::Value symbol = record::new_map();
      record::set(symbol, "type", json::Value(type));
      record::set(symbol, "line", record::get_or(chunk, chunk_key::kStartLine, json::Value(int64_t{0})));
      // Indexed under the full dotted name before the kinds part ways, which is what lets
      // retrieve_path() test a symbol of any kind with one look-up.
      record::set(index, name, std::move(symbol));

      if (type == "class") {
        json::Value entry = span_entry(name, chunk);
        record::set(entry, "methods", record::new_list());
        // Taken before the push, so the size is the position the class will get. A position stays
        // right when the list grows, where a pointer to the entry might not. A repeated class name
        // points to its latest entry.
        class_at[name] = classes.as_array().size();
        classes.push_back(std::move(entry));
        continue;
      }
      // A method goes under the class whose dotted name is its longest prefix.
      size_t dot = name.rfind('.');
      bool placed = false;
      // With classes "A" and "A.B", "A.B.run" goes under "A.B" as "run"; with "A" alone, the
      // second round lists it there as "B.run".
      while (type == "method" && dot != std::string::npos) {
        auto owner = class_at.find(std::string_view(name).substr(0, dot));
        if (owner != class_at.end()) {
          json::Value& methods = *record::get(classes.as_array()[owner->second], "methods");
          methods.push_back(span_entry(std::string_view(name).substr(dot + 1), chunk));
          placed = true;
          break;
        }
        // At dot 0, dot - 1 would wrap to npos and rfind would start again from the end of the
        // name, so the loop would not finish.
        dot = dot == 0 ? std::string::npos : name.rfind('.', dot - 1);
      }
      // Takes functions and methods without a listed class, under their full dotted names.
      if (!placed) functions.push_back(span_entry(name, chunk));
    }
  }

  json::Value skeleton = record::new_map();
  record::set(skeleton, "file", json::Value(std::string(file_path)));
  record::set(skeleton, "classes", std::move(classes));
  record::set(skeleton, "functions", std::move(functions));
  record::set(skeleton, "imports", std::move(imports));
  record::set(skeleton, "index", std::move(index));
  return skeleton;
}

// Answers one name for a class or function and two for a method found under its class. A method
// that build() placed among the functions comes back as one full dotted name.
std::vector<std::string> retrieve_path(const json::Value& skeleton, std::string_view symbol) {
  std::vector<std::string> path;
  if (!skeleton.is_object()) return path;
  const json::Value* index = record::get(skeleton, "index");
  if (index == nullptr || !index->is_object() || record::get(*index, symbol) == nullptr) return path;
  // Walk the classes: a method is listed under its class.
  const json::Value* classes = record::get(skeleton, "classes");
  if (classes != nullptr && classes->is_array()) {
    for (const json::Value& cls : classes->as_array()) {
      if (!cls.is_object()) continue;
      std::string_view cname = record::text_or(cls, "name", "");
      if (cname == symbol) return {std::string(cname)};
      // The dot check keeps "Store" from claiming "Storefront", and the size check requires text
      // after the dot. If the class lacks the method, the walk goes on, so "A.B.run" can pass "A"
      // and match "A.B".
      if (symbol.size() > cname.size() + 1 && symbol.substr(0, cname.size()) == cname &&
          symbol[cname.size()] == '.') {
        const json::Value* methods = record::get(cls, "methods");
        std::string_view rest = symbol.substr(cname.size() + 1);
        if (methods != nullptr && methods->is_array()) {
          for (const json::Value& m : methods->as_array()) {
            if (m.is_object() && record::text_or(m, "name", "") == rest) {
              return {std::string(cname), std::string(rest)};
            }
          }
        }
      }
    }
  }
  return {std::string(symbol)};
}

// Adds to the key's list instead of replacing it. A key is created together with its first value,
// so no key has an empty list.
void BSTIndex::insert(const std::string& key, json::Value value) {
  tree_[key].push_back(std::move(value));
}

std::vector<json::Value> BSTIndex::search(std::string_view key) const {
  auto it = tree_.find(key);
  if (it == tree_.end()) return {};
  return it->second;
}

std::vector<std::string> BSTIndex::prefix_search(std::string_view prefix) const {
  std::vector<std::string> out;
  // Keys with a common prefix are neighbours in sorted order, so the walk starts at the first key
  // not below the prefix and ends at the first mismatch. An empty prefix gives every key.
  for (auto it = tree_.lower_bound(prefix); it != tree_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    out.push_back(it->first);
  }
  return out;
}

// Drops the key with all its values; false means it was not there.
bool BSTIndex::remove(std::string_view key) {
  auto it = tree_.find(key);
  if (it == tree_.end()) return false;
  tree_.erase(it);
  return true;
}

bool BSTIndex::contains(std::string_view key) const { return tree_.find(key) != tree_.end(); }

std::vector<std::string> BSTIndex::keys() const {
  std::vector<std::string> out;
  out.reserve(tree_.size());
  for (const auto& entry : tree_) out.push_back(entry.first);
  return out;
}

}  // namespace quarrin::code::ribwork
