// Conversion of the core's chunk records into the host's CodeChunk objects
// (the code package's models module), for the skelby binding.
#pragma once

#include <pybind11/pybind11.h>

#include "code/code_chunk.h"
#include "code/python_chunker.h"

namespace quarrin::bind {

namespace py = pybind11;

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
