#include "code/corvane/importer_view.h"

#include <utility>

#include "code/corvane/code_store_format.h"
#include "common/errors.h"
#include "common/pystr.h"
#include "common/record.h"

namespace quarrin::code {

namespace fc = format::ctx;
namespace fk = format::chunk;

namespace {

constexpr std::string_view kImportWord = "import ";

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::shared_ptr<const ImporterView> ImporterView::build(const std::shared_ptr<const json::Value>& contexts) {
  auto view = std::make_shared<ImporterView>();
  view->source = contexts;
  const json::Array& list = contexts->as_array();
  for (size_t c = 0; c < list.size(); ++c) {
    const auto context_at = static_cast<uint32_t>(c);
    const json::Value* chunks = nullptr;
    try {
      chunks = &record::list_or_empty(list[c], fc::kChunks);
    } catch (const TypeError& e) {
      view->chunks.push_back({context_at, 0, {}, e.what()});
      continue;
    }
    const json::Array& items = chunks->as_array();
    for (size_t k = 0; k < items.size(); ++k) {
      std::string_view content;
      try {
        content = record::text_or(items[k], fk::kContent, "");
      } catch (const TypeError& e) {
        view->chunks.push_back({context_at, static_cast<uint32_t>(k), {}, e.what()});
        break;  // a scan raises here, so nothing after it matters
      }
      std::string lowered = pystr::lower(content);
      if (!contains(lowered, kImportWord)) continue;
      view->chunks.push_back({context_at, static_cast<uint32_t>(k), std::move(lowered), {}});
    }
  }
  return view;
}

json::Value importers_in(const json::Array& contexts, const ImporterView& view, std::string_view module_lower,
                         std::string_view basename_lower) {
  json::Value records = record::new_list();
  const size_t n = view.chunks.size();
  for (size_t i = 0; i < n; ++i) {
    const ImporterView::Chunk& entry = view.chunks[i];
    if (!entry.error.empty()) throw TypeError(entry.error);
    if (!contains(entry.lowered, module_lower) && !contains(entry.lowered, basename_lower)) continue;
    const json::Value& context = contexts[entry.context];
    const json::Value& chunk = record::list_or_empty(context, fc::kChunks).as_array()[entry.chunk];
    json::Value rec = record::new_map();
    record::set(rec, "file_path", record::get_or(context, fc::kFilePath, json::Value(std::string())));
    record::set(rec, "import_statement",
                json::Value(std::string(pystr::strip(record::text_or(chunk, fk::kContent, "")))));
    record::set(rec, "line", record::get_or(chunk, fk::kStartLine, json::Value(int64_t{0})));
    records.push_back(std::move(rec));
    // The search ends in this context at its first hit.
    while (i + 1 < n && view.chunks[i + 1].context == entry.context) ++i;
  }
  return records;
}

}  // namespace quarrin::code
