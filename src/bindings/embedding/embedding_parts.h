// The parts of the quarrin_mcp.nimbrel.embedding module, one file each, and
// the conversions they share. Conversion and GIL handling only; the
// behaviour lives in src/memory/embedding/.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "memory/embedding/embedding_client.h"
#include "memory/embedding/plain_vector.h"

namespace quarrin::bind::embed {

namespace py = pybind11;
using embedding::PlainVector;
using embedding::RemoteEmbeddingClient;
using embedding::VectorPtr;
using VectorHolder = std::shared_ptr<PlainVector>;
using ClientHolder = std::shared_ptr<RemoteEmbeddingClient>;

void init_vector(py::module_& m);          // embedding_vector.cpp: PlainVector and the vector functions
void init_client(py::module_& m);          // embedding_remote.cpp: RemoteEmbeddingClient
void init_client_lock(py::module_& m);     // embedding_process.cpp: the plain lock type, the slot's lock
void init_process_client(py::module_& m);  // embedding_process.cpp: the process-wide client

// A core vector as the PlainVector object (shared, never copied).
py::object to_py(const VectorPtr& v);
py::list to_py(const std::vector<VectorPtr>& vs);

// A list of numbers as a vector.
PlainVector vector_from_list(py::handle data, const char* name);
// A PlainVector argument / a list of them.
const PlainVector& arg_vector(py::handle value, const char* name);
std::vector<VectorPtr> arg_vectors(py::handle value, const char* name);

}  // namespace quarrin::bind::embed
