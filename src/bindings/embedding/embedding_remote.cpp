// RemoteEmbeddingClient: construction, settings, the cache and the calls.
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings/embedding/embedding_parts.h"
#include "bindings/support/ownership.h"
#include "bindings/support/py_json.h"
#include "memory/embedding/gradio_dialect.h"
#include "memory/embedding/rest_dialect.h"

namespace quarrin::bind::embed {

namespace {

// Binds the remote embedding client to Python, from its settings and cache to single steps of its
// service calls. Calls that may wait for the service, the disk or the client's lock take native
// copies of their arguments, run without the interpreter lock, and wrap the resulting vector once
// it is held again. The parsers and similarity functions do their work with the interpreter lock
// held. The client's state is native except for the TLS context, which is kept in the Python
// instance's own attributes.
quarrin::http::Headers arg_headers(py::handle value) {
  quarrin::http::Headers out;
  // Keys and values must both be str, and an error names the argument "headers" for either. The
  // pairs keep the dict's insertion order.
  for (auto [k, v] : quarrin::bind::arg_dict(value, "headers")) out.emplace_back(arg_str(k, "headers"), arg_str(v, "headers"));
  return out;
}

// The TLS settings the client verifies servers with, as the host's own
// context type: certificates are required and host names checked, against
// the file and folder the client was built with (SSL_CERT_FILE and
// SSL_CERT_DIR), else the system's trusted roots. A file or folder that
// cannot be loaded leaves the context without roots, as requests then find
// nothing to verify against either.
py::object make_ssl_context(const RemoteEmbeddingClient& c) {
  py::module_ ssl = py::module_::import("ssl");
  // With neither setting present, create_default_context loads the system's roots. It does not
  // load them once a file or folder is passed, so a custom location replaces the system's roots
  // and does not add to them.
  if (c.ca_file().empty() && c.ca_dir().empty()) return ssl.attr("create_default_context")();
  // The environment's bytes, as the host's os.environ holds them.
  py::object cafile = c.ca_file().empty() ? py::object(py::none()) : py::object(to_py_fs_str(c.ca_file()));
  // None marks the setting as absent, so a folder works without a file and the reverse. Both
  // branches are wrapped in py::object because the conditional operator needs one common type.
  py::object capath = c.ca_dir().empty() ? py::object(py::none()) : py::object(to_py_fs_str(c.ca_dir()));
  try {
    return ssl.attr("create_default_context")(py::arg("cafile") = cafile, py::arg("capath") = capath);
  } catch (py::error_already_set& error) {
    // A missing path (FileNotFoundError) is an OSError as well and takes the same fallback; other
    // errors go to the caller.
    if (!error.matches(PyExc_OSError)) throw;  // ssl.SSLError is an OSError
    // A PROTOCOL_TLS_CLIENT context requires a certificate and checks the host name by default.
    // With no roots loaded, verification therefore fails instead of being skipped.
    return ssl.attr("SSLContext")(ssl.attr("PROTOCOL_TLS_CLIENT"));
  }
}

ClientHolder make_client(py::object api_url, py::object api_key, py::object model_name, py::object dimension,
                         py::object timeout, py::object cache_embeddings, py::object cache_path) {
  embedding::ClientOptions options;
  options.api_url = arg_opt_str(api_url, "api_url");
  // None becomes an empty optional, which the constructor can tell from a given string when it
  // falls back to the environment or a default.
  options.api_key = arg_opt_str(api_key, "api_key");
  options.model_name = arg_str(model_name, "model_name");
  // 0 stands for "not given": None and an explicit 0 both reach the constructor as 0, while 512
  // arrives as 512.
  options.dimension = dimension.is_none() ? 0 : arg_int_strict(dimension, "dimension");
  options.timeout = arg_int_strict(timeout, "timeout");
  options.cache_embeddings = arg_truth(cache_embeddings);
  options.cache_path = arg_opt_str(cache_path, "cache_path");
  // The constructor may read a cache file, so other Python threads can run meanwhile. The options
  // are fully native by now, and the constructor needs no Python object.
  return without_gil([&] { return std::make_shared<RemoteEmbeddingClient>(options); });
}

}  // namespace

// The lock type must already be registered when Python reads the lock property, else pybind11 has
// no Python type for the returned reference; the module therefore runs init_client_lock first.
void init_client(py::module_& m) {
  // Instances take attributes as the host's plain class does; the TLS
  // context is kept among them once made.
  bound_class<RemoteEmbeddingClient, ClientHolder> cls(m, "RemoteEmbeddingClient",
                                                      "Client of the remote embedding service.", py::dynamic_attr());
  cls.attr("DEFAULT_API_URL") = RemoteEmbeddingClient::default_api_url();
  cls.attr("DEFAULT_DIMENSION") = RemoteEmbeddingClient::kDefaultDimension;
  // The factory returns the same shared pointer type that the class uses as its holder, so Python
  // and native code share ownership: a client still held natively outlives its Python object.
  cls.def(py::init(&make_client),
          "A client of the remote embedding service; each setting left None comes from the environment or its "
          "default. Loads the cache file from cache_path (a folder) when it exists. Raises TypeError for a "
          "setting of the wrong type and ValueError when the dimension comes from an environment value that "
          "is not an integer.",
          py::arg("api_url") = py::none(), py::arg("api_key") = py::none(),
          py::arg("model_name") = "dense-embedding", py::arg("dimension") = py::none(), py::arg("timeout") = 60,
          py::arg("cache_embeddings") = true, py::arg("cache_path") = py::none());

  // Settings come back as the str they were given, lone surrogates included.
  auto opt_text = [](const std::optional<std::string>& text) -> std::optional<py::str> {
    // pybind11's optional conversion turns nullopt into None, so an unset setting stays distinct
    // from an empty string.
    if (!text) return std::nullopt;
    // pybind11's own std::string conversion decodes strict UTF-8 and would raise on a lone
    // surrogate, which is why the text getters go through to_py_str.
    return to_py_str(*text);
  };
  cls.def_property_readonly("api_url", [](const RemoteEmbeddingClient& c) { return to_py_str(c.api_url()); },
                            "The service endpoint the client calls.");
  cls.def_property_readonly("api_key", [opt_text](const RemoteEmbeddingClient& c) { return opt_text(c.api_key()); },
                            "The key sent as a bearer token, or None.");
  cls.def_property_readonly("model_name", [](const RemoteEmbeddingClient& c) { return to_py_str(c.model_name()); },
                            "The model name sent to the service.");
  cls.def_property_readonly("dimension", [](const RemoteEmbeddingClient& c) {
    // The dimension is guarded by the client's lock, which Python code may hold. Waiting for it
    // with the interpreter lock held could keep that holder from releasing it.
    return without_gil([&] { return c.dimension(); });
  }, "The vector length: the service's once it answered, else the configured one.");
  cls.def_property_readonly("timeout", &RemoteEmbeddingClient::timeout,
                            "Seconds to wait for each answer of the service.");
  cls.def_property("cache_embeddings", &RemoteEmbeddingClient::cache_embeddings,
                   [](RemoteEmbeddingClient& c, py::object on) { c.set_cache_embeddings(arg_truth(on)); },
                   "Whether embeddings are cached in memory and on disk; set with any value, read by its truth.");
  cls.def_property_readonly("_is_gradio", &RemoteEmbeddingClient::is_gradio);
  // The lock lives inside the client, so it is returned by reference and keeps the client alive.
  // Since it is not re-entrant, a thread that holds it and calls embed on the same client waits
  // for itself.
  cls.def_property_readonly(
      "lock",
      py::cpp_function([](const RemoteEmbeddingClient& c) -> embedding::ClientSlotLock& { return c.lock(); },
                       py::return_value_policy::reference, kit_keep_alive<0, 1>()),
      py::return_value_policy::reference,
      "The client's lock (not re-entrant), guarding its cache, the cache file and dimension; embed and the cache "
      "operations wait while another holder has it.");
  cls.def_property_readonly(
      "ssl_context",
      [](py::object self) {
        // The instance dict is read directly because self.ssl_context would find this property
        // again and recurse. An entry is stored only after make_ssl_context succeeds, so a failure
        // is not remembered and the next read tries again.
        py::dict attrs = self.attr("__dict__");
        if (!attrs.contains("ssl_context")) attrs["ssl_context"] = make_ssl_context(self.cast<const RemoteEmbeddingClient&>());
        return py::object(attrs["ssl_context"]);
      },
      "The TLS settings of HTTPS requests, an ssl.SSLContext: server certificates verified against the system's "
      "trusted roots (or SSL_CERT_FILE and SSL_CERT_DIR as set when the client was made) and the host name "
      "checked. Made on first use; the same object every time.");
  cls.def_property_readonly("_cache_path",
                            [opt_text](const RemoteEmbeddingClient& c) { return opt_text(c.cache_path()); });
  // A snapshot of the cache map, in its order.
  cls.def_property_readonly("_cache", [](const RemoteEmbeddingClient& c) {
    // The entries are copied out first and the dict is built once the interpreter lock is back.
    // Adding or removing keys in that dict leaves the cache alone, but its vectors are shared with
    // the cache, not copied.
    std::vector<std::pair<std::string, VectorPtr>> entries = without_gil([&] { return c.cache_entries(); });
    py::dict out;
    for (const auto& [key, v] : entries) out[to_py_str(key)] = to_py(v);
    return out;
  });

  // Static, so a key can be computed without a client and depends on no client's settings.
  cls.def_static("_get_cache_key", [](py::object text) {
    return RemoteEmbeddingClient::get_cache_key(arg_str(text, "text"));
  }, py::arg("text"));
  cls.def("_load_cache", [](RemoteEmbeddingClient& c) { without_gil([&] { c.load_cache(); }); });
  // The host may hold the client's lock around it; when it does not, it
  // takes the lock itself.
  cls.def("_save_cache", [](RemoteEmbeddingClient& c) { without_gil([&] { c.save_cache(); }); });
  cls.def("save_cache", [](RemoteEmbeddingClient& c) { without_gil([&] { c.save_cache(); }); },
          "Write the embedding cache to its file (nothing without a cache folder); a failure is printed, "
          "never raised.");
  cls.def("clear_cache", [](RemoteEmbeddingClient& c) { without_gil([&] { c.clear_cache(); }); },
          "Empty the embedding cache, in memory and on disk (the folder stays). Raises OSError when the "
          "file cannot be deleted.");

  cls.def("embed", [](RemoteEmbeddingClient& c, py::object text) {
    std::string t = arg_str(text, "text");
    // A call to the service can last as long as the timeout, 60 seconds by default; releasing the
    // interpreter lock keeps the other Python threads running. The text was copied into t
    // beforehand.
    VectorPtr v = without_gil([&] { return c.embed(t); });
    return to_py(v);
  }, "The embedding of text: from the cache, else from the service (zeros when the call fails, never "
     "cached). Raises TypeError when text is not a str.", py::arg("text"));
  cls.def("embed_batch", [](RemoteEmbeddingClient& c, py::object texts, py::object max_workers) {
    std::vector<std::string> items = arg_str_list(texts, "texts");
    // arg_int checks the type but is not told of the minimum of 1, so a value such as 0 is passed
    // on and embed_batch has to refuse it.
    int64_t workers = arg_int(max_workers, "max_workers");
    std::vector<VectorPtr> out = without_gil([&] { return c.embed_batch(items, workers); });
    return to_py(out);
  }, "The embeddings of texts, in order, calling the service with up to max_workers requests at once. "
     "Raises TypeError when texts is not a list of str and ValueError when max_workers is below 1.",
     py::arg("texts"), py::arg("max_workers") = 10);

  cls.def("_call_api", [](RemoteEmbeddingClient& c, py::object text) {
    std::string t = arg_str(text, "text");
    // Only the vector of the result is kept. The lambda returns its shared pointer by value, so
    // the vector outlives the temporary result.
    VectorPtr v = without_gil([&] { return c.call_api(t).vector; });
    return to_py(v);
  }, py::arg("text"));
  cls.def("_call_gradio_api", [](RemoteEmbeddingClient& c, py::object text, py::object headers) {
    std::string t = arg_str(text, "text");
    // The headers are copied while the interpreter lock is held, so another thread may change the
    // dict during the request without effect. _call_rest_api does the same.
    quarrin::http::Headers h = arg_headers(headers);
    VectorPtr v = without_gil([&] { return c.call_gradio_api_or_zero(t, h); });
    return to_py(v);
  }, py::arg("text"), py::arg("headers"));
  cls.def("_call_rest_api", [](RemoteEmbeddingClient& c, py::object text, py::object headers) {
    std::string t = arg_str(text, "text");
    quarrin::http::Headers h = arg_headers(headers);
    VectorPtr v = without_gil([&] { return c.call_rest_api(t, h); });
    return to_py(v);
  }, py::arg("text"), py::arg("headers"));
  cls.def("_finalize_embedding", [](RemoteEmbeddingClient& c, py::object embedding_list) {
    // The false switches off the text fallback, so only JSON values are accepted here, as in the
    // two parsers below.
    return to_py(c.finalize_embedding(quarrin::bind::from_python(embedding_list, false)));
  }, py::arg("embedding_list"));
  // The client is needed only to call the method; its settings play no part in the parsing.
  cls.def("_parse_gradio_result", [](const RemoteEmbeddingClient&, py::object data) -> py::object {
    std::optional<quarrin::json::Value> v =
        quarrin::embedding::parse_gradio_payload(quarrin::bind::from_python(data, false));
    // An empty result becomes None, and so does a parsed JSON null, so the caller cannot tell the
    // two apart.
    return v ? quarrin::bind::to_python(*v) : py::none();
  }, py::arg("data"));
  cls.def("_parse_response", [](const RemoteEmbeddingClient&, py::object data) {
    // Held in a local so that the document lives until to_python has finished with the parsed
    // answer.
    quarrin::json::Value doc = quarrin::bind::from_python(data, false);
    return quarrin::bind::to_python(quarrin::embedding::parse_rest_answer(doc));
  }, py::arg("data"));

  cls.def("cosine_similarity", [](const RemoteEmbeddingClient&, py::object vec1, py::object vec2) {
    // Both vectors are used in place, without a copy; the parameters keep their Python objects
    // alive during the call. For example, (3, 4) and (4, 3) give 24 / (5 * 5) = 0.96.
    return quarrin::embedding::cosine_similarity(arg_vector(vec1, "vec1"), arg_vector(vec2, "vec2"));
  }, "The cosine similarity of the vectors vec1 and vec2 (0.0 when either is all zeros). Raises TypeError "
     "when either is not a PlainVector.", py::arg("vec1"), py::arg("vec2"));
  cls.def("batch_cosine_similarity", [](const RemoteEmbeddingClient&, py::object query_vec, py::object doc_vecs) {
    const PlainVector& q = arg_vector(query_vec, "query_vec");
    std::optional<std::vector<VectorPtr>> docs;
    // None leaves the optional empty, while an empty list gives an optional holding no vectors, so
    // the core can tell them apart. The list is collected as shared pointers and its vectors are
    // not copied.
    if (!doc_vecs.is_none()) docs = arg_vectors(doc_vecs, "doc_vecs");
    return quarrin::embedding::batch_cosine_similarity(q, docs);
  }, "The cosine similarity of query_vec with each of doc_vecs, in order (all 0.0 for a zero query, none "
     "for doc_vecs None). Raises TypeError when an argument is not a PlainVector or a list of them.",
     py::arg("query_vec"), py::arg("doc_vecs"));
}

}  // namespace quarrin::bind::embed
