#include "memory/embedding/service_answer.h"

#include <string>

#include "common/errors.h"
#include "common/json_reader.h"
#include "common/text_decode.h"
#include "memory/embedding/rest_format.h"

namespace quarrin::embedding {

void check_nesting(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth)
        throw ValueError("the answer nests deeper than " + std::to_string(max_depth) + " levels");
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

json::Value parse_answer(std::string_view body) {
  files::check_utf8(body);
  check_nesting(body, rest_format::kMaxAnswerDepth);
  return json::parse(body);
}

const char* json_kind(const json::Value& value) {
  if (value.is_object()) return "object";
  if (value.is_array()) return "array";
  if (value.is_string()) return "string";
  if (value.is_bool()) return "boolean";
  if (value.is_null()) return "null";
  return "number";
}

}  // namespace quarrin::embedding
