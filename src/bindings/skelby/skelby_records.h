// Conversion of the core's chunk records into the host's CodeChunk objects
// (the code package's models module), for the skelby binding.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "code/skelby/code_chunk.h"
#include "code/skelby/python_chunker.h"

namespace quarrin::bind {

namespace py = pybind11;

// Raises TypeError naming the argument unless `value` is a str.
void require_str(py::handle value, const char* name);

// A text argument (path, label, name, chunk type) as UTF-8. A lone surrogate,
// as in a file name the host decoded with surrogateescape, travels as its
// three-byte form and comes back unchanged in the records. Raises TypeError
// naming the argument if `value` is not a str.
std::string text_arg(py::handle value, const char* name);

// Source text as UTF-8. Text with a lone surrogate cannot be hashed and
// raises the host's UnicodeEncodeError, as encoding it would.
std::string content_arg(py::handle value, const char* name);

// models.TOKENS_PER_CHAR_RATIO, read at every call so the host's current
// value counts. Raises TypeError if it is not a number, ValueError if it is
// not finite.
double tokens_per_char();

// CodeChunk(**fixed keys, **metadata): the eight keys of `chunk` by keyword,
// then every entry of `metadata` (may be null) under its own name.
py::object code_chunk(const code::ChunkRecord& chunk, PyObject* metadata);

// The CodeChunk objects of a Python file's chunks, with their metadata keys.
// One external-import list object is shared by every chunk; parameter and
// call records are new maps for every chunk.
py::list code_chunks(const code::PythonChunks& chunks);

}  // namespace quarrin::bind
