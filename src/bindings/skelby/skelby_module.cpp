// quarrin_mcp.nimbrel_coding.skelby: source chunking. A file's language
// label from its name, and the chunkers that split its text into the code
// package's CodeChunk records.
#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>

#include "bindings/skelby/skelby_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/errors_binding.h"
#include "bindings/support/ownership.h"
#include "bindings/support/token_ratio.h"
#include "code/skelby/language.h"
#include "code/skelby/python_chunker.h"
#include "code/skelby/skelby.h"
#include "code/skelby/text_chunker.h"

namespace py = pybind11;
namespace code = quarrin::code;
using quarrin::bind::arg_int_strict;
using quarrin::bind::content_arg;
using quarrin::bind::require_str;
using quarrin::bind::arg_str_surrogatepass;

namespace {

// Wraps the single record of chunk_file in a list, so that both chunkers hand the host the same
// shape. The null metadata leaves the chunk with just its eight fixed keys.
py::list text_chunk_list(const std::string& content, const std::string& file_path, double ratio) {
  py::list out;
  out.append(quarrin::bind::code_chunk(code::TextChunker().chunk_file(content, file_path, ratio), nullptr));
  return out;
}

}  // namespace

// Importing the models module during initialisation makes a failure there show up when this module
// is imported, and not at the first chunk.
QUARRIN_BINDING_MODULE(skelby, m) {
  m.doc() = "Source chunking: language labels and the chunkers that split a file into CodeChunk records.";
  // The chunk records come from the code package's models module.
  py::module_::import("quarrin_mcp.nimbrel_coding.models");

  m.def(
      "detect_language",
      [](py::object file_path) { return std::string(code::detect_language(arg_str_surrogatepass(file_path, "file_path"))); },
      py::arg("file_path"), "The language label of a path, from its extension; \"other\" when unknown.");

  // The two chunkers below are bound as subclasses of this one. They inherit get_chunker and
  // _create_chunk, and each defines its own chunk_file, which the host finds before the one here.
  quarrin::bind::bound_class<code::Skelby>(m, "Skelby", "Base of the chunkers.")
      .def(py::init<>(), "A chunker of source files for every language it knows.")
      .def_static(
          "get_chunker",
          [](py::object language) { return code::Skelby::get_chunker(arg_str_surrogatepass(language, "language")); },
          py::arg("language"), "A new PythonChunker for \"python\", a new TextChunker otherwise.")
      .def(
          "chunk_file",
          [](code::Skelby&, py::object, py::object) -> py::list {
            // The error has to be set before the throw, because error_already_set picks up the
            // host's current error when it is constructed. The arguments are left unnamed and
            // unchecked, so a call with values of any type ends here.
            PyErr_SetNone(PyExc_NotImplementedError);
            throw py::error_already_set();
          },
          "The chunks of a file's content, by the chunker of its language.",
          py::arg("content"), py::arg("file_path") = "")
      .def(
          "_create_chunk",
          [](code::Skelby&, py::object content, py::object chunk_type, py::object name, py::object start_line,
             py::object end_line, py::object language, py::kwargs metadata) {
            // Only the type is checked at this point. The UTF-8 conversion waits for content_arg
            // below, so a bad type in a later argument or a repeated metadata key is reported
            // before a lone surrogate in the content.
            require_str(content, "content");
            std::string type_text = arg_str_surrogatepass(chunk_type, "chunk_type");
            std::string name_text = arg_str_surrogatepass(name, "name");
            // The strict form refuses what it can't hold: 2**70 raises ValueError "start_line is
            // out of range", where arg_int would clamp it. A float is cut toward zero, so 3.9
            // becomes 3.
            int64_t start = arg_int_strict(start_line, "start_line");
            int64_t end = arg_int_strict(end_line, "end_line");
            std::string language_text = arg_str_surrogatepass(language, "language");
            // Extra metadata may not repeat the eight keys every chunk is built with.
            for (std::string_view key : code::chunk_key::kAll) {
              // Names such as hash_id or token_count are not parameters of this method, so the
              // host would let them through into the metadata. There they would replace the
              // computed values, because code_chunk merges metadata over the fixed keys.
              if (metadata.contains(quarrin::bind::to_py_str(key))) {
                throw py::type_error(std::string("_create_chunk() got multiple values for keyword argument '") +
                                     std::string(key) + "'");
              }
            }
            std::string content_text = content_arg(content, "content");
            double ratio = quarrin::bind::host_tokens_per_char();
            return quarrin::bind::code_chunk(
                code::Skelby::create_chunk(content_text, std::move(type_text), std::move(name_text), start, end,
                                           std::move(language_text), ratio),
                metadata.ptr());
          },
          py::arg("content"), py::arg("chunk_type"), py::arg("name"), py::arg("start_line"), py::arg("end_line"),
          py::arg("language"), "Builds one CodeChunk from a chunk's source text.");

  quarrin::bind::bound_class<code::TextChunker, code::Skelby>(m, "TextChunker", "One whole-file chunk for any file.")
      .def(py::init<>(), "A chunker of plain text by lines.")
      .def(
          "chunk_file",
          [](code::TextChunker&, py::object content, py::object file_path) {
            // Same order as in _create_chunk: the type of content, then the path, then the
            // encoding of content. With a number as content and a number as path, the error names
            // content.
            require_str(content, "content");
            std::string path = arg_str_surrogatepass(file_path, "file_path");
            std::string content_text = content_arg(content, "content");
            return text_chunk_list(content_text, path, quarrin::bind::host_tokens_per_char());
          },
          "The chunks of a text's content by lines.",
          py::arg("content"), py::arg("file_path") = "");

  quarrin::bind::bound_class<code::PythonChunker, code::Skelby>(m, "PythonChunker",
                                                "Class, function, method and block chunks of Python source.")
      .def(py::init<>(), "A chunker of Python source by its syntax tree.")
      .def(
          "chunk_file",
          [](code::PythonChunker& self, py::object content, py::object file_path) {
            require_str(content, "content");
            std::string path = arg_str_surrogatepass(file_path, "file_path");
            double ratio = quarrin::bind::host_tokens_per_char();
            // The host parses the str itself; what a syntax error gives is the core's rule.
            std::optional<py::object> module = quarrin::bind::parse_python(content);
            std::string content_text = content_arg(content, "content");
            // There is no tree to walk, so the chunks are made from the text, path and ratio
            // alone, and no HostSyntaxTree is built.
            if (!module) {
              return quarrin::bind::code_chunks(code::PythonChunker::chunk_unparsed(content_text, path, ratio));
            }
            // Takes over the parsed module and has to outlive chunk_tree, which is given both the
            // tree held here and the host object itself.
            quarrin::bind::HostSyntaxTree host(std::move(*module));
            return quarrin::bind::code_chunks(self.chunk_tree(host.tree(), content_text, path, ratio, host));
          },
          "The chunks of Python source: one per definition, and runs of the statements between them.",
          py::arg("content"), py::arg("file_path") = "");
}
