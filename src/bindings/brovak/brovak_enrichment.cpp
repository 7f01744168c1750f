// Brovak's chunk helpers: keyword enrichment, the embedding text and the
// question hints, over the fields of a chunk dict that they read.
#include <array>
#include <string>
#include <string_view>

#include "bindings/brovak/brovak_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/py_json.h"
#include "code/brovak/embedding_text.h"
#include "code/brovak/keyword_enrichment.h"

namespace quarrin::bind {
namespace {

// Only these keys are read; the others (a chunk may carry anything) are
// never converted.
constexpr std::array<std::string_view, 7> kReadKeys = {"keywords", "name",       "content", "summary",
                                                       "type",     "start_line", "end_line"};

// Adds three chunk helpers to the Brovak class, which share one path: the argument is checked to
// be a dict, read_fields copies the listed keys into a core object, a core function computes the
// result, and its strings return as Python values. A key missing from the chunk stays missing in
// the copy instead of becoming null. The enrichment helper is the one that writes to the caller's
// dict.
json::Value read_fields(const py::dict& chunk) {
  json::Value fields = json::Value::object();
  for (std::string_view key : kReadKeys) {
    py::str name = to_py_str(key);
    if (chunk.contains(name)) fields.as_object().set(key, from_python(chunk[name], false));
  }
  return fields;
}

py::list to_py_texts(const std::vector<std::string>& items) {
  // The list is made at its final length and filled by position, so the order is kept and an empty
  // vector gives an empty list.
  py::list out(items.size());
  for (size_t i = 0; i < items.size(); ++i) out[i] = to_py_str(items[i]);
  return out;
}

}  // namespace

void init_brovak_enrichment(BrovakClass& cls) {
  cls.def_static(
         "_enrich_keywords",
         [](py::object chunk) {
           py::dict map = arg_dict(chunk, "chunk");
           // The keywords are complete before the dict is touched, so an error raised here leaves
           // the chunk as it was.
           std::vector<std::string> keywords = code::derive_keywords(read_fields(map));
           // This replaces the list that was itself an input, so a second call on the same chunk
           // starts from the enriched keywords.
           map["keywords"] = to_py_texts(keywords);
           return chunk;
         },
         py::arg("chunk"), "Writes the chunk's enriched keyword list under 'keywords'; returns the same dict.")
      .def(
          "_prepare_embedding_text",
          [](const code::Brovak&, py::object chunk) {
            // The builder argument is unnamed and unused: the text depends on the chunk alone.
            return to_py_str(code::prepare_embedding_text(read_fields(arg_dict(chunk, "chunk"))));
          },
          py::arg("chunk"), "The text embedded for the chunk in place of its source.")
      .def_static(
          "_generate_qa_hints",
          [](py::object chunk) { return to_py_texts(code::generate_qa_hints(read_fields(arg_dict(chunk, "chunk")))); },
          py::arg("chunk"), "Up to five questions a developer might ask about the chunk.");
}

}  // namespace quarrin::bind
