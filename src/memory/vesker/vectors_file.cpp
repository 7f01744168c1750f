/*
 * Turns the JSON text of a vectors file into a VectorMap and back. Reading sends each list through
 * stored_of_list, which keeps 32-bit values and, where these differ from what was read, the
 * original list and its text too. Writing only joins the texts kept in the entries, so no number
 * is formatted again.
 */
#include "memory/vesker/vectors_file.h"

#include <cmath>
#include <vector>

#include "common/errors.h"
#include "common/json_reader.h"
#include "common/json_writer.h"

namespace quarrin::vesker {
namespace {

bool same_number(double read, float kept) {
  const double widened = static_cast<double>(kept);
  if (std::isnan(read)) return std::isnan(widened);
  return widened == read;
}

}  // namespace

StoredVector stored_of_list(const json::Array& list, std::string_view id) {
  std::vector<double> numbers;
  numbers.reserve(list.size());
  bool exact = true;
  for (const json::Value& item : list) {
    if (!item.is_number()) {
      throw ValueError("vector of '" + std::string(id) + "' must be a list of numbers, not a list holding " +
                       item.kind_name());
    }
    numbers.push_back(item.as_float());
    // An int makes the list inexact even when its value fits, since 1 would be written back as
    // 1.0.
    exact = exact && item.is_float();
  }
  auto vector = embedding::share(embedding::PlainVector::from_doubles(numbers));
  for (size_t i = 0; exact && i < numbers.size(); ++i) exact = same_number(numbers[i], vector->data()[i]);
  StoredVector stored = StoredVector::of(vector);
  if (!exact) {
    json::Value copy{json::Array(list)};
    // The text has to be made before copy is moved into as_read.
    stored.text = std::make_shared<const std::string>(json::dump_line(copy));
    stored.as_read = std::make_shared<const json::Value>(std::move(copy));
  }
  return stored;
}

VectorMap parse_vectors_file(std::string_view bytes) {
  json::Value doc = json::parse(bytes);
  if (!doc.is_object()) {
    throw ValueError(std::string("vectors file must hold an object, not ") + doc.kind_name());
  }
  VectorMap out;
  out.reserve(doc.as_object().size());
  for (auto& member : doc.as_object()) {
    const json::Value& list = member.value;
    if (!list.is_array()) {
      throw ValueError("vector of '" + member.key + "' must be a list of numbers, not " + list.kind_name());
    }
    out.insert_or_assign(member.key, stored_of_list(list.as_array(), member.key));
  }
  return out;
}

std::string vectors_file_text(const VectorMap& map) {
  size_t total = 2;
  // The 8 covers two quotes, ": " and ", " with two to spare; escapes in a key may still make the
  // string grow.
  for (const auto& [id, stored] : map) total += id.size() + stored.text->size() + 8;
  std::string out;
  out.reserve(total);
  out.push_back('{');
  bool first = true;
  for (const auto& [id, stored] : map) {
    if (!first) out.append(", ");
    first = false;
    json::write_line_to(out, json::Value(std::string_view(id)));
    out.append(": ");
    out.append(*stored.text);
  }
  out.push_back('}');
  return out;
}

}  // namespace quarrin::vesker
