// CodingContextStore: the chunk registry and the global symbol index.
#include <pybind11/pybind11.h>

#include <vector>

#include "bindings/corvane/corvane_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/py_json.h"

namespace quarrin::bind {

using code::CodingContextStore;

// Binds the chunk registry, which is keyed by hash id, and the global index from symbols to files.
// Values going in are converted without the text fallback, so what has no JSON form is refused
// before the store is called. Values coming out are converted copies, so changing them in Python
// has no effect until they are passed back through a save, cache or setter call. Core calls run
// with the GIL released.
void init_corvane_registry(StoreClass& cls) {
  cls.def("_load_chunks",
          [](CodingContextStore& s) {
            json::Value chunks = without_gil([&] { return s.load_chunks(); });
            return to_python(chunks);
          },
          "Load global chunk registry.")
      .def("_save_chunks",
           [](CodingContextStore& s, py::object chunks) {
             // The argument is the whole registry, not an addition to it; cache_chunk and
             // cache_chunks are the calls for adding records.
             json::Value value = from_python(arg_dict(chunks, "chunks"), /*text_fallback=*/false);
             without_gil([&] { s.save_chunks(value); });
           },
           py::arg("chunks"), "Save global chunk registry.")
      .def("get_cached_chunk",
           [](CodingContextStore& s, py::object hash_id) {
             std::string hash = arg_str(hash_id, "hash_id");
             json::Value record = without_gil([&] { return s.get_cached_chunk(hash); });
             return to_python(record);
           },
           py::arg("hash_id"), "Retrieve a chunk from the global registry by hash.")
      .def("cache_chunk",
           [](CodingContextStore& s, py::object chunk_data) {
             json::Value value = from_python(arg_dict(chunk_data, "chunk_data"), /*text_fallback=*/false);
             without_gil([&] { s.cache_chunk(value); });
           },
           py::arg("chunk_data"), "Cache a chunk in the global registry (without inline vectors).")
      .def("cache_chunks",
           [](CodingContextStore& s, py::object chunks) {
             py::list items = arg_list(chunks, "chunks");
             // The checked dicts are discarded; the loop runs for its TypeError. One item of the
             // wrong type stops the call before the store sees any of the list.
             for (py::handle item : items) arg_dict(item, "chunks[i]");
             // The list is converted as one value, which lets the store handle the batch with a
             // single read instead of one for each chunk.
             json::Value value = from_python(items, /*text_fallback=*/false);
             without_gil([&] { s.cache_chunks(value); });
           },
           py::arg("chunks"),
           "Cache many chunks in the global registry with one read and at most one write.")
      .def("_load_global_index",
           [](CodingContextStore& s) {
             json::Value index = without_gil([&] { return s.load_global_index(); });
             return to_python(index);
           },
           "Load global inverted index (Symbol -> [FilePaths]).")
      .def("_save_global_index", [](CodingContextStore& s) { without_gil([&] { s.save_global_index(); }); },
           "Save global inverted index.")
      .def("_update_global_index",
           [](CodingContextStore& s, py::object file_path, py::object symbols) {
             std::string path = arg_path(file_path, "file_path");
             // The names given are the file's full new set. If a.py is listed under f and g, an
             // update with g and h leaves it under g and h, and no longer under f.
             std::vector<std::string> names = arg_str_list(symbols, "symbols");
             without_gil([&] { s.update_global_index(path, names); });
           },
           py::arg("file_path"), py::arg("symbols"),
           "Update global index for a file.\n1. Remove file from all entries (cleanup old).\n"
           "2. Add file to new symbol entries.")
      .def("_remove_from_global_index",
           [](CodingContextStore& s, py::object file_path, py::object save) {
             std::string path = arg_path(file_path, "file_path");
             // Any Python object is accepted and judged by its truth value. The flag is the save
             // argument, passed on unchanged under another name.
             bool keep = arg_truth(save);
             without_gil([&] { s.remove_from_global_index(path, keep); });
           },
           py::arg("file_path"), py::arg("save") = true, "Remove a file from the global index.")
      .def_property(
          "_global_index",
          [](CodingContextStore& s) {
            // The index is copied while the GIL is free and converted afterwards, so appending to
            // a list in the result does not alter the store's index.
            json::Value index = without_gil([&] { return s.global_index(); });
            return to_python(index);
          },
          [](CodingContextStore& s, py::object value) {
            json::Value index = from_python(value, /*text_fallback=*/false);
            // The setter replaces the entire index and moves the value in, so index must not be
            // read after this line.
            without_gil([&] { s.set_global_index(std::move(index)); });
          });
}

}  // namespace quarrin::bind
