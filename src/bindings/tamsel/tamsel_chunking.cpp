// The host's chunker for the code context API's own reads.
#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/host_syntax_tree.h"
#include "bindings/support/token_ratio.h"
#include "bindings/tamsel/tamsel_parts.h"
#include "code/skelby/language.h"
#include "code/skelby/python_chunker.h"
#include "code/skelby/text_chunker.h"

namespace quarrin::bind::tamsel {

namespace {

// The interruption of this thread's last chunking, raised again by run_core.
thread_local std::optional<py::error_already_set> kept_error;

}  // namespace

void prepare_thread_data() noexcept { (void)kept_error.has_value(); }

namespace {

json::Value chunk_with_gil(std::string_view content, std::string_view file_path, std::string_view language) {
  // Read before the language is looked at, so a missing or non-finite ratio stops Python and text
  // files alike.
  const double ratio = host_tokens_per_char();
  if (language == code::kPythonLabel) {
    py::str source = to_py_str(content);
    std::optional<py::object> module = parse_python(source);
    // Source that gives no module is still chunked, by the route that needs no syntax tree.
    if (!module) return code::chunk_maps(code::PythonChunker::chunk_unparsed(content, file_path, ratio));
    HostSyntaxTree host(std::move(*module));
    return code::chunk_maps(code::PythonChunker().chunk_tree(host.tree(), content, file_path, ratio, host));
  }
  json::Value out = json::Value::array();
  // The text chunker gives one chunk for the file; wrapping it in an array gives both branches the
  // same answer shape.
  out.as_array().push_back(code::chunk_map(code::TextChunker().chunk_file(content, file_path, ratio)));
  return out;
}

}  // namespace

json::Value HostChunkSource::chunk(std::string_view content, std::string_view file_path, std::string_view language) {
  // Callers come from run_core without the GIL. The handlers sit inside with_gil because reading,
  // moving or destroying a Python error needs the GIL too.
  return with_gil([&] {
    try {
      return chunk_with_gil(content, file_path, language);
    } catch (py::error_already_set& e) {
      // A ValueError derives from Exception and becomes a failure carrying its text.
      // KeyboardInterrupt derives only from BaseException, so it falls through to be kept.
      if (e.matches(PyExc_Exception)) throw code::ChunkingFailure(error_text(e));
      // Kept per thread, because run_core catches the abort on this same thread and must not pick
      // up another thread's error. It has to be stored before the throw.
      kept_error = std::move(e);
      throw code::ChunkingAbort();
    } catch (const py::builtin_exception& e) {
      // Covers errors thrown as C++ exceptions that Python has not seen yet, such as the
      // py::value_error for a non-finite ratio.
      throw code::ChunkingFailure(e.what());
    }
  });
}

void HostChunkSource::raise_kept() {
  // Moving from an optional leaves it engaged, so the reset below is what empties the slot and
  // keeps an old error from being raised for a later abort.
  std::optional<py::error_already_set> error = std::move(kept_error);
  kept_error.reset();
  if (error) throw std::move(*error);
  // Reached when nothing was kept; the function is declared noreturn, so it must throw here as
  // well.
  throw py::value_error("chunking was interrupted");
}

}  // namespace quarrin::bind::tamsel
