// The parts of the quarrin_mcp.nimbrel_coding.skelby module: conversion of
// the core's chunk records into the host's CodeChunk objects (the code
// package's models module, skelby_records.cpp). The host's syntax trees are
// read by the binding kit's reader (bindings/support/host_syntax_tree.h),
// which the code context API's module uses too. All of it runs with the GIL
// held.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "bindings/support/host_syntax_tree.h"
#include "code/skelby/code_chunk.h"
#include "code/skelby/python_chunker.h"

namespace quarrin::bind {

namespace py = pybind11;

// Raises TypeError naming the argument unless `value` is a str.
void require_str(py::handle value, const char* name);

// Source text as UTF-8. Text with a lone surrogate cannot be hashed and
// raises the host's UnicodeEncodeError, as encoding it would.
std::string content_arg(py::handle value, const char* name);

// CodeChunk(**fixed keys, **metadata): the eight keys of `chunk` by keyword,
// then every entry of `metadata` (may be null) under its own name.
py::object code_chunk(const code::ChunkRecord& chunk, PyObject* metadata);

// The CodeChunk objects of a Python file's chunks, with their metadata keys.
// One external-import list object is shared by every chunk; parameter and
// call records are new maps for every chunk.
py::list code_chunks(const code::PythonChunks& chunks);

}  // namespace quarrin::bind
