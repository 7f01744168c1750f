// quarrin_mcp.nimbrel.embedding: the plain vector type, the remote embedding
// client and the process-wide client. Conversion and GIL handling only; the
// behaviour lives in src/memory/embedding/.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/errors_binding.h"
#include "bindings/support/py_json.h"
#include "memory/embedding/embedding_client.h"
#include "memory/embedding/gradio_dialect.h"
#include "memory/embedding/rest_dialect.h"
#include "memory/embedding/plain_vector.h"
#include "memory/embedding/shared_embedding_client.h"

namespace py = pybind11;
using quarrin::bind::arg_float;
using quarrin::bind::arg_int;
using quarrin::bind::arg_list;
using quarrin::bind::arg_str;
using quarrin::bind::throw_type_error;
using quarrin::embedding::ClientOptions;
using quarrin::embedding::PlainVector;
using quarrin::embedding::RemoteEmbeddingClient;
using quarrin::embedding::VectorPtr;

namespace {

using VectorHolder = std::shared_ptr<PlainVector>;
using ClientHolder = std::shared_ptr<RemoteEmbeddingClient>;

py::object to_py(const VectorPtr& v) { return py::cast(std::const_pointer_cast<PlainVector>(v)); }

py::list to_py(const std::vector<VectorPtr>& vs) {
  py::list out(vs.size());
  for (size_t i = 0; i < vs.size(); ++i) out[i] = to_py(vs[i]);
  return out;
}

PlainVector vector_from_list(py::handle data, const char* name) {
  py::list items = arg_list(data, name);
  std::vector<double> values;
  values.reserve(items.size());
  for (py::handle item : items) values.push_back(arg_float(item, "vector elements"));
  return PlainVector::from_doubles(values);
}

const PlainVector& arg_vector(py::handle value, const char* name) {
  if (!py::isinstance<PlainVector>(value)) throw_type_error(name, "PlainVector", value);
  return *value.cast<PlainVector*>();
}

std::vector<VectorPtr> arg_vectors(py::handle value, const char* name) {
  std::vector<VectorPtr> out;
  for (py::handle item : arg_list(value, name)) {
    if (!py::isinstance<PlainVector>(item)) throw_type_error(name, "a list of PlainVector", item);
    out.push_back(item.cast<VectorHolder>());
  }
  return out;
}

std::optional<std::string> arg_opt_str(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyUnicode_Check(value.ptr())) throw_type_error(name, "str or None", value);
  return arg_str(value, name);
}

std::vector<std::string> arg_texts(py::handle value, const char* name) {
  std::vector<std::string> out;
  for (py::handle item : arg_list(value, name)) {
    if (!PyUnicode_Check(item.ptr())) throw_type_error(name, "a list of str", item);
    out.push_back(arg_str(item, name));
  }
  return out;
}

quarrin::http::Headers arg_headers(py::handle value) {
  quarrin::http::Headers out;
  for (auto [k, v] : quarrin::bind::arg_dict(value, "headers")) out.emplace_back(arg_str(k, "headers"), arg_str(v, "headers"));
  return out;
}

std::shared_ptr<RemoteEmbeddingClient> arg_opt_client(py::handle value) {
  if (value.is_none()) return nullptr;
  if (!py::isinstance<RemoteEmbeddingClient>(value)) throw_type_error("client", "RemoteEmbeddingClient or None", value);
  return value.cast<ClientHolder>();
}

ClientHolder make_client(py::object api_url, py::object api_key, py::object model_name, py::object dimension,
                         py::object timeout, py::object cache_embeddings, py::object cache_path) {
  ClientOptions options;
  options.api_url = arg_opt_str(api_url, "api_url");
  options.api_key = arg_opt_str(api_key, "api_key");
  options.model_name = arg_str(model_name, "model_name");
  options.dimension = dimension.is_none() ? 0 : arg_int(dimension, "dimension");
  options.timeout = arg_int(timeout, "timeout");
  options.cache_embeddings = PyObject_IsTrue(cache_embeddings.ptr()) == 1;
  if (PyErr_Occurred()) throw py::error_already_set();
  options.cache_path = arg_opt_str(cache_path, "cache_path");
  py::gil_scoped_release release;
  return std::make_shared<RemoteEmbeddingClient>(options);
}

void init_vector(py::module_& m) {
  py::class_<PlainVector, VectorHolder> cls(m, "PlainVector",
                                            "An immutable run of 32-bit floats; the engine's vector type.");
  cls.def(py::init([](py::object data) { return std::make_shared<PlainVector>(vector_from_list(data, "data")); }),
          "A vector of 32-bit floats from a list of numbers.",
          py::arg("data"));
  cls.def("__len__", &PlainVector::size);
  cls.def("__getitem__", [](const PlainVector& v, py::object idx) -> py::object {
    if (PySlice_Check(idx.ptr())) {
      size_t start, stop, step, length;
      if (!py::reinterpret_borrow<py::slice>(idx).compute(v.size(), &start, &stop, &step, &length))
        throw py::error_already_set();
      py::list out(length);
      for (size_t i = 0; i < length; ++i) out[i] = py::float_(v.data()[start + i * step]);
      return out;
    }
    if (!PyIndex_Check(idx.ptr()))
      throw_type_error("vector indices", "integers or slices", idx);
    return py::float_(v.at(idx.cast<int64_t>()));
  }, py::arg("idx"));
  cls.def("__iter__", [](const PlainVector& v) {
    return py::make_iterator(v.data().begin(), v.data().end());
  }, py::keep_alive<0, 1>());
  cls.def("tolist", [](const PlainVector& v) { return py::cast(v.tolist()); }, "The values as a list of floats.");
  cls.def_property_readonly("data", [](const PlainVector& v) { return py::cast(v.tolist()); }, "The values as a list of floats.");
  cls.def_property_readonly("shape", [](const PlainVector& v) { return py::make_tuple(v.size()); }, "The vector's shape, (length,).");
  cls.def("__truediv__", [](const PlainVector& v, py::object scalar) -> py::object {
    if (!PyFloat_Check(scalar.ptr()) && !PyLong_Check(scalar.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::cast(std::make_shared<PlainVector>(v.divided_by(arg_float(scalar, "scalar"))));
  }, py::arg("scalar"));
  cls.def("__repr__", [](const PlainVector& v) {
    return "PlainVector(" + py::repr(py::cast(v.tolist())).cast<std::string>() + ")";
  });
  cls.def_static("zeros", [](py::object size) {
    return std::make_shared<PlainVector>(PlainVector::zeros(arg_int(size, "size")));
  }, "A vector of size zeros.", py::arg("size"));
  cls.def_static("from_list", [](py::object data) {
    return std::make_shared<PlainVector>(vector_from_list(data, "data"));
  }, "A vector from a list of numbers.", py::arg("data"));
  cls.def_static("dot", [](py::object a, py::object b) {
    return PlainVector::dot(arg_vector(a, "a"), arg_vector(b, "b"));
  }, "The dot product of two vectors, summed as the host sums floats.", py::arg("a"), py::arg("b"));
  cls.def_static("norm", [](py::object v) { return PlainVector::norm(arg_vector(v, "v")); }, "The Euclidean norm of a vector.", py::arg("v"));

  m.def("create_vector", [](py::object data) {
    return std::make_shared<PlainVector>(vector_from_list(data, "data"));
  }, "A vector from a list of numbers.", py::arg("data"));
  m.def("zeros_vector", [](py::object size) {
    return std::make_shared<PlainVector>(PlainVector::zeros(arg_int(size, "size")));
  }, "A vector of size zeros.", py::arg("size"));
  m.def("vector_norm", [](py::object v) { return PlainVector::norm(arg_vector(v, "v")); }, "The Euclidean norm of a vector.", py::arg("v"));
  m.def("vector_dot", [](py::object a, py::object b) {
    return PlainVector::dot(arg_vector(a, "a"), arg_vector(b, "b"));
  }, "The dot product of two vectors, summed as the host sums floats.", py::arg("a"), py::arg("b"));
  // The list itself is the batch: nothing is copied.
  m.def("stack_vectors", [](py::object vectors) { return arg_list(vectors, "vectors"); }, "The vectors as one list (a list of vectors).", py::arg("vectors"));
}

void init_client(py::module_& m) {
  py::class_<RemoteEmbeddingClient, ClientHolder> cls(m, "RemoteEmbeddingClient",
                                                      "Client of the remote embedding service.");
  cls.attr("DEFAULT_API_URL") = RemoteEmbeddingClient::default_api_url();
  cls.attr("DEFAULT_DIMENSION") = RemoteEmbeddingClient::kDefaultDimension;
  cls.def(py::init(&make_client), "A client of the remote embedding service; each setting left None comes from the environment or its default.", py::arg("api_url") = py::none(), py::arg("api_key") = py::none(),
          py::arg("model_name") = "dense-embedding", py::arg("dimension") = py::none(), py::arg("timeout") = 60,
          py::arg("cache_embeddings") = true, py::arg("cache_path") = py::none());

  cls.def_property_readonly("api_url", &RemoteEmbeddingClient::api_url, "The service endpoint the client calls.");
  cls.def_property_readonly("api_key", &RemoteEmbeddingClient::api_key, "The key sent as a bearer token, or None.");
  cls.def_property_readonly("model_name", &RemoteEmbeddingClient::model_name, "The model name sent to the service.");
  cls.def_property_readonly("dimension", [](const RemoteEmbeddingClient& c) {
    py::gil_scoped_release release;
    return c.dimension();
  }, "The vector length: the service's once it answered, else the configured one.");
  cls.def_property_readonly("timeout", &RemoteEmbeddingClient::timeout, "Seconds to wait for each answer of the service.");
  cls.def_property("cache_embeddings", &RemoteEmbeddingClient::cache_embeddings,
                   [](RemoteEmbeddingClient& c, py::object on) {
                     int truth = PyObject_IsTrue(on.ptr());
                     if (truth < 0) throw py::error_already_set();
                     c.set_cache_embeddings(truth == 1);
                   }, "Whether embeddings are cached in memory and on disk.");
  cls.def_property_readonly("_is_gradio", &RemoteEmbeddingClient::is_gradio);
  cls.def_property_readonly("_cache_path", &RemoteEmbeddingClient::cache_path);
  // A snapshot of the cache map, in its order.
  cls.def_property_readonly("_cache", [](const RemoteEmbeddingClient& c) {
    std::vector<std::pair<std::string, VectorPtr>> entries;
    {
      py::gil_scoped_release release;
      entries = c.cache_entries();
    }
    py::dict out;
    for (const auto& [key, v] : entries) out[py::str(key)] = to_py(v);
    return out;
  });

  cls.def_static("_get_cache_key", [](py::object text) {
    return RemoteEmbeddingClient::get_cache_key(arg_str(text, "text"));
  }, py::arg("text"));
  cls.def("_load_cache", &RemoteEmbeddingClient::load_cache, py::call_guard<py::gil_scoped_release>());
  // From the host the lock cannot be held around it, so it takes the lock.
  cls.def("_save_cache", &RemoteEmbeddingClient::save_cache, py::call_guard<py::gil_scoped_release>());
  cls.def("save_cache", &RemoteEmbeddingClient::save_cache, py::call_guard<py::gil_scoped_release>(), "Write the embedding cache to its file.");
  cls.def("clear_cache", &RemoteEmbeddingClient::clear_cache, py::call_guard<py::gil_scoped_release>(), "Empty the embedding cache, in memory and on disk.");

  cls.def("embed", [](RemoteEmbeddingClient& c, py::object text) {
    std::string t = arg_str(text, "text");
    VectorPtr v;
    {
      py::gil_scoped_release release;
      v = c.embed(t);
    }
    return to_py(v);
  }, "The embedding of text: from the cache, else from the service (zeros when the call fails).", py::arg("text"));
  cls.def("embed_batch", [](RemoteEmbeddingClient& c, py::object texts, py::object max_workers) {
    std::vector<std::string> items = arg_texts(texts, "texts");
    int64_t workers = arg_int(max_workers, "max_workers");
    std::vector<VectorPtr> out;
    {
      py::gil_scoped_release release;
      out = c.embed_batch(items, workers);
    }
    return to_py(out);
  }, "The embeddings of texts, in order, calling the service with up to max_workers requests at once.", py::arg("texts"), py::arg("max_workers") = 10);

  cls.def("_call_api", [](RemoteEmbeddingClient& c, py::object text) {
    std::string t = arg_str(text, "text");
    VectorPtr v;
    {
      py::gil_scoped_release release;
      v = c.call_api(t).vector;
    }
    return to_py(v);
  }, py::arg("text"));
  cls.def("_call_gradio_api", [](RemoteEmbeddingClient& c, py::object text, py::object headers) {
    std::string t = arg_str(text, "text");
    quarrin::http::Headers h = arg_headers(headers);
    VectorPtr v;
    {
      py::gil_scoped_release release;
      std::optional<VectorPtr> got = c.call_gradio_api(t, h);
      v = got ? *got : c.zero_vector();
    }
    return to_py(v);
  }, py::arg("text"), py::arg("headers"));
  cls.def("_call_rest_api", [](RemoteEmbeddingClient& c, py::object text, py::object headers) {
    std::string t = arg_str(text, "text");
    quarrin::http::Headers h = arg_headers(headers);
    VectorPtr v;
    {
      py::gil_scoped_release release;
      v = c.call_rest_api(t, h);
    }
    return to_py(v);
  }, py::arg("text"), py::arg("headers"));
  cls.def("_finalize_embedding", [](RemoteEmbeddingClient& c, py::object embedding_list) {
    return to_py(c.finalize_embedding(quarrin::bind::from_python(embedding_list, false)));
  }, py::arg("embedding_list"));
  cls.def("_parse_gradio_result", [](const RemoteEmbeddingClient&, py::object data) -> py::object {
    std::optional<quarrin::json::Value> v =
        quarrin::embedding::parse_gradio_payload(quarrin::bind::from_python(data, false));
    return v ? quarrin::bind::to_python(*v) : py::none();
  }, py::arg("data"));
  cls.def("_parse_response", [](const RemoteEmbeddingClient&, py::object data) {
    quarrin::json::Value doc = quarrin::bind::from_python(data, false);
    return quarrin::bind::to_python(quarrin::embedding::parse_rest_answer(doc));
  }, py::arg("data"));

  cls.def("cosine_similarity", [](const RemoteEmbeddingClient&, py::object vec1, py::object vec2) {
    return quarrin::embedding::cosine_similarity(arg_vector(vec1, "vec1"), arg_vector(vec2, "vec2"));
  }, "The cosine similarity of two vectors (0.0 when either is all zeros).", py::arg("vec1"), py::arg("vec2"));
  cls.def("batch_cosine_similarity", [](const RemoteEmbeddingClient&, py::object query_vec, py::object doc_vecs) {
    const PlainVector& q = arg_vector(query_vec, "query_vec");
    if (doc_vecs.is_none()) return std::vector<double>();
    return quarrin::embedding::batch_cosine_similarity(q, arg_vectors(doc_vecs, "doc_vecs"));
  }, "The cosine similarity of query_vec with each of doc_vecs.", py::arg("query_vec"), py::arg("doc_vecs"));
}

[[noreturn]] void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw py::error_already_set();
}

// The slot's lock as the host's plain lock: acquire(blocking=True,
// timeout=-1), release(), locked() and the context manager. Waiting happens
// without the interpreter lock, in short slices between which signals are
// handled, so Ctrl-C interrupts a wait as it does the host's.
void init_client_lock(py::module_& m) {
  using quarrin::embedding::ClientSlotLock;
  constexpr double kTimeoutMax = 9223372036.0;  // threading.TIMEOUT_MAX
  constexpr double kSlice = 0.05;
  auto acquire = [](ClientSlotLock& lock, py::object blocking, py::object timeout) {
    const int wait = PyObject_IsTrue(blocking.ptr());
    if (wait < 0) throw py::error_already_set();
    const double seconds = arg_float(timeout, "timeout");
    if (std::isnan(seconds)) throw py::value_error("Invalid value NaN (not a number)");
    if (!wait && seconds != -1) throw py::value_error("can't specify a timeout for a non-blocking call");
    if (seconds < 0 && seconds != -1) throw py::value_error("timeout value must be positive");
    if (seconds > kTimeoutMax) raise(PyExc_OverflowError, "timeout value is too large");
    if (lock.try_lock()) return true;
    if (!wait) return false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      double left = kSlice;
      if (seconds >= 0) {
        left = seconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (left <= 0) return false;
        if (left > kSlice) left = kSlice;
      }
      bool got;
      {
        py::gil_scoped_release release;
        got = lock.try_lock_for(left);
      }
      if (got) return true;
      if (PyErr_CheckSignals() < 0) throw py::error_already_set();
    }
  };
  auto release = [](ClientSlotLock& lock) {
    if (!lock.release()) raise(PyExc_RuntimeError, "release unlocked lock");
  };
  py::class_<ClientSlotLock>(m, "_ClientSlotLock",
                             "The lock guarding the creation and the reset of the process-wide client.")
      .def("acquire", acquire, "Take the lock, as the host's lock does; True when taken.", py::arg("blocking") = true, py::arg("timeout") = -1)
      .def("acquire_lock", acquire, "Take the lock, as the host's lock does; True when taken.", py::arg("blocking") = true, py::arg("timeout") = -1)
      .def("release", release, "Release the lock; RuntimeError when it is not held.")
      .def("release_lock", release, "Release the lock; RuntimeError when it is not held.")
      .def("locked", &ClientSlotLock::locked, "Whether the lock is held.")
      .def("locked_lock", &ClientSlotLock::locked, "Whether the lock is held.")
      .def("__enter__", [acquire](ClientSlotLock& lock) { return acquire(lock, py::bool_(true), py::int_(-1)); })
      .def("__exit__", [release](ClientSlotLock& lock, py::args) { release(lock); })
      .def("__repr__", [](py::object self) {
        const bool held = self.cast<ClientSlotLock&>().locked();
        return py::str("<{} {} object at {}>")
            .format(held ? "locked" : "unlocked", py::type::of(self).attr("__qualname__"),
                    py::module_::import("builtins").attr("hex")(py::module_::import("builtins").attr("id")(self)));
      });
  m.attr("_embedding_client_lock") =
      py::cast(&quarrin::embedding::embedding_client_lock(), py::return_value_policy::reference);
}

void init_process_client(py::module_& m) {
  m.def("get_embedding_client", [](py::object cache_path) {
    std::optional<std::string> path = arg_opt_str(cache_path, "cache_path");
    py::gil_scoped_release release;
    return quarrin::embedding::get_embedding_client(path);
  }, "The process-wide embedding client, made on first use.", py::arg("cache_path") = py::none());
  m.def("reset_embedding_client", &quarrin::embedding::reset_embedding_client,
        py::call_guard<py::gil_scoped_release>(), "Drop the process-wide embedding client; the next use makes a new one.");
  m.def("get_embedding", [](py::object text, py::object client) {
    std::string t = arg_str(text, "text");
    ClientHolder c = arg_opt_client(client);
    VectorPtr v;
    {
      py::gil_scoped_release release;
      v = quarrin::embedding::get_embedding(t, c);
    }
    return to_py(v);
  }, "The embedding of text by the given client, or by the process-wide one.", py::arg("text"), py::arg("client") = py::none());
  m.def("get_embeddings", [](py::object texts, py::object client) {
    std::vector<std::string> items = arg_texts(texts, "texts");
    ClientHolder c = arg_opt_client(client);
    std::vector<VectorPtr> out;
    {
      py::gil_scoped_release release;
      out = quarrin::embedding::get_embeddings(items, c);
    }
    return to_py(out);
  }, "The embeddings of texts by the given client, or by the process-wide one.", py::arg("texts"), py::arg("client") = py::none());
  // The slot as a module attribute that always shows its current content.
  m.def("__getattr__", [](py::object name) -> py::object {
    if (arg_str(name, "name") == "_embedding_client_singleton") {
      ClientHolder c = quarrin::embedding::current_embedding_client();
      return c ? py::cast(c) : py::none();
    }
    throw py::attribute_error("module 'quarrin_mcp.nimbrel.embedding' has no attribute '" +
                              arg_str(name, "name") + "'");
  }, py::arg("name"));
}

}  // namespace

PYBIND11_MODULE(embedding, m) {
  quarrin::bind::register_errors(m);
  m.doc() = "Plain vectors, the remote embedding client and the process-wide client.";
  init_vector(m);
  init_client(m);
  init_client_lock(m);
  init_process_client(m);
}
