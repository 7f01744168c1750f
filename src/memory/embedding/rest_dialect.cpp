#include "memory/embedding/rest_dialect.h"

#include "common/errors.h"
#include "common/json_writer.h"
#include "memory/embedding/rest_format.h"
#include "memory/embedding/service_answer.h"

namespace quarrin::embedding {

std::string rest_request_body(std::string_view text) {
  json::Object options;
  options[std::string(rest_format::kWaitForModelKey)] = json::Value(true);
  json::Object body;
  body[std::string(rest_format::kInputsKey)] = json::Value(std::string(text));
  body[std::string(rest_format::kOptionsKey)] = json::Value(std::move(options));
  return json::dump_line(json::Value(std::move(body)));
}

const json::Value& parse_rest_answer(const json::Value& answer) {
  if (answer.is_array() && !answer.as_array().empty()) {
    const json::Value& first = answer.as_array().front();
    if (first.is_number()) return answer;
    if (first.is_array()) return first;
  }
  if (answer.is_object()) {
    if (const json::Value* data = answer.find(rest_format::kDataKey);
        data != nullptr && data->is_array() && !data->as_array().empty() && data->as_array().front().is_object()) {
      const json::Value& d = data->as_array().front();
      if (const json::Value* v = d.find(rest_format::kEmbeddingKey)) return *v;
      if (const json::Value* v = d.find(rest_format::kDenseEmbeddingKey)) return *v;
    }
    if (const json::Value* v = answer.find(rest_format::kEmbeddingKey)) return *v;
    if (const json::Value* v = answer.find(rest_format::kDenseEmbeddingKey)) return *v;
  }
  throw ValueError(std::string("Unknown embedding response format: ") + json_kind(answer));
}

}  // namespace quarrin::embedding
