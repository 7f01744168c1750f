/*
 * Recognises endpoints of the two-step call style by their URL, builds the call body and the
 * result URL, and extracts the embedding vector from the event stream read there. An event id
 * passes through gradio_result_url() before it becomes part of a URL; the stream's whole text then
 * goes to scan_gradio_stream(), which applies parse_gradio_payload() line by line. No state is
 * shared between calls. Unusable ids, invalid UTF-8 and too deep nesting throw, while a data line
 * without a vector is passed over.
 */
#include "memory/embedding/gradio_dialect.h"

#include "common/errors.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/pyint.h"
#include "common/pystr.h"
#include "common/text_decode.h"
#include "memory/embedding/gradio_format.h"
#include "memory/embedding/rest_format.h"
#include "memory/embedding/service_answer.h"

namespace quarrin::embedding {
namespace {

// Looks at the first element only, so [1, "x"] counts as numeric; the emptiness test has to come
// before front().
bool is_numeric_array(const json::Value& v) {
  return v.is_array() && !v.as_array().empty() && v.as_array().front().is_number();
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool is_gradio_url(std::string_view api_url) {
  return api_url.find(gradio_format::kUrlMarker) != std::string_view::npos ||
         api_url.find(gradio_format::kCallMarker) != std::string_view::npos;
}

std::string gradio_call_body(std::string_view text) {
  json::Array data;
  data.emplace_back(std::string(text));
  json::Object body;
  body[std::string(gradio_format::kDataKey)] = json::Value(std::move(data));
  return json::dump_line(json::Value(std::move(body)));
}

std::string gradio_result_url(std::string_view api_url, const json::Value& event_id) {
  std::string id;
  if (event_id.is_string()) {
    id = event_id.as_string();
    bool ok = !id.empty() && id.size() <= gradio_format::kMaxEventIdLength;
    for (char c : id) ok = ok && is_token_char(c);
    if (!ok) throw ValueError("the service's event id is not a plain token");
  } else if (event_id.is_int() && pyint::sign(event_id) >= 0) {
    // A non-negative integer has no sign to reject, so only its length is checked.
    id = event_id.int_text();
    if (id.size() > gradio_format::kMaxEventIdLength) throw ValueError("the service's event id is not a plain token");
  } else {
    throw ValueError(std::string("the service's event id is a ") + json_kind(event_id) + ", not a string");
  }
  std::string url(api_url);
  url += '/';
  url += id;
  return url;
}

std::optional<json::Value> parse_gradio_payload(const json::Value& payload) {
  if (!payload.is_array() || payload.as_array().empty()) return std::nullopt;
  const json::Value& first = payload.as_array().front();
  if (first.is_number()) return payload;
  if (first.is_object()) {
    // kVectorKeys sets the priority, not the object's own order; a listed key whose value is not a
    // numeric array does not end the search.
    for (std::string_view key : gradio_format::kVectorKeys) {
      const json::Value* v = first.find(key);
      if (v != nullptr && is_numeric_array(*v)) return *v;
    }
    for (const auto& [key, value] : first.as_object()) {
      if (is_numeric_array(value)) return value;
    }
    return std::nullopt;
  }
  if (is_numeric_array(first)) return first;
  return std::nullopt;
}

StreamScan scan_gradio_stream(std::string_view body) {
  // Checked over the whole body first, so a bad byte after a good vector still throws instead of
  // returning that vector.
  files::check_utf8(body);
  StreamScan scan;
  std::string_view rest = pystr::strip(body);
  while (true) {
    size_t nl = rest.find('\n');
    std::string_view view = pystr::strip(rest.substr(0, nl));
    if (view.starts_with(gradio_format::kEventPrefix)) {
      if (pystr::strip(view.substr(gradio_format::kEventPrefix.size())) == gradio_format::kCompleteEvent)
        scan.complete = true;
    } else if (view.starts_with(gradio_format::kDataPrefix)) {
      std::string_view payload_text = pystr::strip(view.substr(gradio_format::kDataPrefix.size()));
      if (!payload_text.empty()) {
        // Stays outside the try: the catch below would swallow its ValueError and treat the line
        // as mere non-JSON.
        check_nesting(payload_text, rest_format::kMaxAnswerDepth);
        std::optional<json::Value> payload;
        try {
          payload = json::parse(payload_text);
        } catch (const ValueError&) {
          // A data line that is not JSON is skipped; the lines after it count.
        }
        if (payload && payload->is_array() && !payload->as_array().empty()) {
          // Assigned only when a vector was found, so a later line without one keeps the earlier
          // result.
          if (auto vector = parse_gradio_payload(*payload)) scan.vector = std::move(vector);
        }
      }
    }
    // The last line may lack a newline. Without this break, npos + 1 would wrap to 0, remove
    // nothing and loop forever.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return scan;
}

}  // namespace quarrin::embedding
