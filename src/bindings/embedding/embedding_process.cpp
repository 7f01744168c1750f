// The process-wide client: get_embedding_client and the functions on it.
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "bindings/embedding/embedding_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/host_lock_wait.h"
#include "bindings/support/ownership.h"
#include "bindings/support/slot_attribute.h"
#include "memory/embedding/shared_embedding_client.h"

namespace quarrin::bind::embed {

namespace {

// Exposes the process-wide embedding client to Python: its creation and reset, the lock that
// guards both, and functions that embed text with it or with a given client. Each function turns
// its Python arguments into native values first, calls the core without the interpreter lock, and
// wraps the result afterwards. The lock type has to be registered before the slot's lock can be
// handed out as a module attribute.
std::shared_ptr<RemoteEmbeddingClient> arg_opt_client(py::handle value) {
  return arg_opt_instance<RemoteEmbeddingClient>(value, "client", "RemoteEmbeddingClient");
}

}  // namespace

// The plain lock type (the slot's lock, each client's lock) as the host's
// plain lock: acquire(blocking=True,
// timeout=-1), release(), locked() and the context manager. Waiting happens
// without the interpreter lock, in short slices between which signals are
// handled, so Ctrl-C interrupts a wait as it does the host's.
void init_client_lock(py::module_& m) {
  using embedding::ClientSlotLock;
  // The arguments arrive as plain Python objects, so pybind11 does not refuse them with its own
  // error and acquire_as_host decides how to read them.
  auto acquire = [](ClientSlotLock& lock, py::object blocking, py::object timeout) {
    return acquire_as_host(lock, std::move(blocking), std::move(timeout));
  };
  // The native lock reports by returning false that it was not held; the host's lock raises
  // RuntimeError with this text, so the result is translated here.
  auto release = [](ClientSlotLock& lock) {
    if (!lock.release()) raise_host_error(PyExc_RuntimeError, "release unlocked lock");
  };
  constexpr const char* kAcquireDoc =
      "Take the lock, as the host's lock does: wait while blocking is true, at most timeout seconds unless it "
      "is -1; True when taken. Raises ValueError for a timeout with blocking false or a negative one other "
      "than -1, OverflowError for one too large.";
  constexpr const char* kReleaseDoc = "Release the lock; RuntimeError when it is not held.";
  // The names ending in _lock are aliases that the host's lock has too. __enter__ waits without a
  // limit, and __exit__ returns None, so an exception from the with block is not swallowed.
  bound_class<ClientSlotLock>(m, "_ClientSlotLock",
                             "A lock that behaves as the host's plain lock: the one guarding the creation and the "
                             "reset of the process-wide client, or a client's own lock.")
      .def("acquire", acquire, kAcquireDoc, py::arg("blocking") = true, py::arg("timeout") = -1)
      .def("acquire_lock", acquire, kAcquireDoc, py::arg("blocking") = true, py::arg("timeout") = -1)
      .def("release", release, kReleaseDoc)
      .def("release_lock", release, kReleaseDoc)
      .def("locked", &ClientSlotLock::locked, "Whether the lock is held.")
      .def("locked_lock", &ClientSlotLock::locked, "Whether the lock is held.")
      .def("__enter__", [acquire](ClientSlotLock& lock) { return acquire(lock, py::bool_(true), py::int_(-1)); })
      .def("__exit__", [release](ClientSlotLock& lock, py::args) { release(lock); })
      .def("__repr__", [](py::object self) {
        // The state is read once, so the text may be out of date as soon as another thread takes
        // or releases the lock. The address is the object's id in hexadecimal: an id of 255 would
        // show as 0xff.
        const bool held = self.cast<ClientSlotLock&>().locked();
        return py::str("<{} {} object at {}>")
            .format(held ? "locked" : "unlocked", py::type::of(self).attr("__qualname__"),
                    py::module_::import("builtins").attr("hex")(py::module_::import("builtins").attr("id")(self)));
      });
  // The native side owns this lock, so the Python object only refers to it and must never delete
  // it. The cast needs the class bound above, as it throws for an unregistered type.
  m.attr("_embedding_client_lock") =
      py::cast(&embedding::embedding_client_lock(), py::return_value_policy::reference);
}

void init_process_client(py::module_& m) {
  m.def("get_embedding_client", [](py::object cache_path) {
    std::optional<std::string> path = arg_opt_str(cache_path, "cache_path");
    // Python code can hold the slot's lock through _embedding_client_lock. Waiting for it with the
    // interpreter lock held could stop that holder from ever running on to release it, so both
    // this call and the reset below let go first.
    return without_gil([&] { return quarrin::embedding::get_embedding_client(path); });
  }, "The process-wide embedding client, made on first use with cache_path as its cache folder (a later "
     "cache_path is ignored). Raises what RemoteEmbeddingClient raises; the slot then stays empty.",
     py::arg("cache_path") = py::none());
  m.def("reset_embedding_client", [] { without_gil([] { quarrin::embedding::reset_embedding_client(); }); },
        "Drop the process-wide embedding client; the next use makes a new one. Holders keep theirs.");
  m.def("get_embedding", [](py::object text, py::object client) {
    std::string t = arg_str(text, "text");
    // This shared pointer keeps the client alive during the call, even if another thread drops the
    // last Python reference or resets the slot meanwhile.
    ClientHolder c = arg_opt_client(client);
    VectorPtr v = without_gil([&] { return quarrin::embedding::get_embedding(t, c); });
    return to_py(v);
  }, "The embedding of text by client, or by the process-wide one when client is None. Raises TypeError "
     "when text is not a str or client not a RemoteEmbeddingClient.", py::arg("text"), py::arg("client") = py::none());
  m.def("get_embeddings", [](py::object texts, py::object client) {
    // The texts are copied into native strings before the interpreter lock is released, so another
    // thread changing the list cannot disturb the call or the order of the results.
    std::vector<std::string> items = arg_str_list(texts, "texts");
    ClientHolder c = arg_opt_client(client);
    std::vector<VectorPtr> out = without_gil([&] { return quarrin::embedding::get_embeddings(items, c); });
    return to_py(out);
  }, "The embeddings of texts, in order, by client, or by the process-wide one when client is None. Raises "
     "TypeError when texts is not a list of str or client not a RemoteEmbeddingClient.",
     py::arg("texts"), py::arg("client") = py::none());
  // Passes the function that reads the slot, not its present value: a plain attribute would keep
  // the client of import time and miss later creations and resets.
  def_slot_attribute(m, "_embedding_client_singleton", &quarrin::embedding::current_embedding_client);
}

}  // namespace quarrin::bind::embed
