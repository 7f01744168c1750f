// _parity part for paths, file utilities, time, ids, hashing and zlib.
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "bindings/parity/parity_parts.h"
#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "bindings/support/ownership.h"
#include "common/file_io.h"
#include "common/fs_encoding.h"
#include "common/ids.h"
#include "common/paths.h"
#include "common/text_decode.h"
#include "common/timestamp.h"
#include "common/zlib_codec.h"

namespace quarrin::bind {
namespace {

// A path in the engine's form (a byte the OS name held that is not UTF-8
// kept as its surrogate, as os.fsdecode() gives it) as the host's str.
py::str fs_str(const std::string& name) { return to_py_str(name); }

// Converts the names one by one in the order given, so a sorted listing stays sorted. It creates
// Python strings and needs the GIL.
py::list fs_list(const std::vector<std::string>& names) {
  py::list out;
  for (const auto& n : names) out.append(fs_str(n));
  return out;
}

// These functions keep the GIL throughout, which is why they can convert the argument, call the
// core and build the result in a single expression.
void init_paths(py::module_& m) {
  m.def("normalize_path", [](py::object path) {
    return to_py_str(paths::normalize_path(arg_str(path, "path")));
  }, py::arg("path"));
  m.def("splitext", [](py::object path) {
    return paths::splitext(arg_str(path, "path"));
  }, py::arg("path"));
  m.def("basename", [](py::object path) { return to_py_str(paths::basename(arg_str(path, "path"))); },
        py::arg("path"));
  m.def("dirname", [](py::object path) { return to_py_str(paths::dirname(arg_str(path, "path"))); },
        py::arg("path"));
  // The first part is a separate argument, so a join has at least one part even when rest is an
  // empty list.
  m.def("path_join", [](py::object first, py::object rest) {
    return to_py_str(paths::join_parts(arg_str(first, "first"), arg_str_list(rest, "rest")));
  }, py::arg("first"), py::arg("rest"));
  m.def("is_absolute", [](py::object path) { return paths::is_absolute(arg_str(path, "path")); },
        py::arg("path"));
  m.def("pure_path_str", [](py::object path) {
    return to_py_str(paths::pure_path_str(arg_str(path, "path")));
  }, py::arg("path"));
  m.def("absolute", [](py::object path, py::object cwd) {
    std::string p = arg_str(path, "path");
    // Paths in the engine's form: a surrogate-escaped byte stays a surrogate.
    if (cwd.is_none()) return to_py_str(paths::absolute(p));
    // A given cwd goes to the core as the base, so a caller can test against a fixed folder. Both
    // returns must have the same type, because the lambda's return type is deduced from them.
    return to_py_str(paths::absolute(p, arg_str(cwd, "cwd")));
  }, py::arg("path"), py::arg("cwd") = py::none());
  m.def("current_dir", [] { return fs_str(paths::current_dir()); });
}

// Each function that touches the disk copies its path into a std::string, does the work inside
// without_gil and builds the Python result afterwards. Flags are read before the release as well,
// since arg_bool looks at a Python object.
void init_file_io(py::module_& m) {
  m.def("write_file_atomic", [](py::object path, py::object data, py::object fsync) {
    std::string p = arg_str(path, "path");
    // The view does not own the bytes. They stay alive because the data argument holds its
    // reference until this function returns, which is after the write has finished.
    std::string_view bytes = arg_bytes(data, "data");
    // Without fsync=True the write asks for no durability step, so the default is the faster
    // choice.
    auto durability = arg_bool(fsync, "fsync") ? files::Durability::kFsync : files::Durability::kNone;
    without_gil([&] { files::write_file_atomic(p, bytes, durability); });
  }, py::arg("path"), py::arg("data"), py::arg("fsync") = false);

  m.def("read_file", [](py::object path) {
    std::string p = arg_str(path, "path");
    // The content is read into a native string first, since a Python bytes object cannot be
    // created without the GIL. The return below makes a second copy.
    std::string data = without_gil([&] { return files::read_file(p); });
    return py::bytes(data);
  }, py::arg("path"));

  m.def("read_text", [](py::object path) {
    std::string p = arg_str(path, "path");
    std::string text = without_gil([&] { return files::read_text(p); });
    return to_py_str(text);
  }, py::arg("path"));

  m.def("read_text_strict", [](py::object path) {
    std::string p = arg_str(path, "path");
    std::string text = without_gil([&] { return files::read_text_strict(p); });
    return to_py_str(text);
  }, py::arg("path"));

  m.def("move_aside", [](py::object path) {
    std::string p = arg_str(path, "path");
    // The core chooses the new name, so the result is the caller's way to learn where the file
    // went.
    std::string moved = without_gil([&] { return files::move_aside(p); });
    return fs_str(moved);
  }, py::arg("path"));

  // Like move_aside, but the caller supplies the stamp, so a test can ask for the same stamp twice
  // and see how a taken name is handled.
  m.def("move_aside_with_stamp", [](py::object path, py::object stamp) {
    std::string p = arg_str(path, "path");
    std::string s = arg_str(stamp, "stamp");
    std::string moved = without_gil([&] { return files::detail::move_aside_with_stamp(p, s); });
    return fs_str(moved);
  }, py::arg("path"), py::arg("stamp"));

  // The return type is spelled out because the branches return different types, None and a tuple,
  // which the compiler cannot deduce as one.
  m.def("file_identity", [](py::object path) -> py::object {
    std::string p = arg_str(path, "path");
    std::optional<files::FileIdentity> id = without_gil([&] { return files::identity(p); });
    if (!id) return py::none();
    // Callers read this tuple by position: device, inode, size, modification time in nanoseconds.
    // Changing the order would break them without an error.
    return py::make_tuple(id->device, id->inode, id->size, id->mtime_ns);
  }, py::arg("path"));

  m.def("is_regular_file", [](py::object path) {
    std::string p = arg_str(path, "path");
    return without_gil([&] { return files::is_regular_file(p); });
  }, py::arg("path"));
  m.def("is_dir", [](py::object path) {
    std::string p = arg_str(path, "path");
    return without_gil([&] { return files::is_dir(p); });
  }, py::arg("path"));
  m.def("exists", [](py::object path) {
    std::string p = arg_str(path, "path");
    return without_gil([&] { return files::exists(p); });
  }, py::arg("path"));

  m.def("make_dirs", [](py::object path, py::object exist_ok) {
    std::string p = arg_str(path, "path");
    bool ok = arg_bool(exist_ok, "exist_ok");
    without_gil([&] { files::make_dirs(p, ok); });
  }, py::arg("path"), py::arg("exist_ok") = false);
  m.def("make_dir", [](py::object path, py::object exist_ok) {
    std::string p = arg_str(path, "path");
    bool ok = arg_bool(exist_ok, "exist_ok");
    without_gil([&] { files::make_dir(p, ok); });
  }, py::arg("path"), py::arg("exist_ok") = false);

  m.def("fs_encode", [](py::object path) {
    // This argument reader lets lone surrogates through. They stand for bytes in an OS name that
    // are not UTF-8, and a strict conversion would refuse such a path.
    const std::string bytes = fs_encoding::encode(arg_str_surrogatepass(path, "path"));
    // The length is passed explicitly, so the result does not end at the first zero byte.
    return py::bytes(bytes.data(), bytes.size());
  }, py::arg("path"));
  m.def("fs_decode", [](py::bytes data) {
    // raw will point into the buffer of data and must not be freed or used after this call.
    char* raw = nullptr;
    Py_ssize_t size = 0;
    // A failure has already set the Python error, and error_already_set carries it on. Asking for
    // the size also allows zero bytes inside the data; without a size pointer Python would reject
    // them.
    if (PyBytes_AsStringAndSize(data.ptr(), &raw, &size) != 0) throw py::error_already_set();
    // The reverse of fs_encode: bytes that are not UTF-8 come out as surrogates, so the string
    // conversion has to allow these too.
    return to_py_str_surrogatepass(fs_encoding::decode(std::string_view(raw, static_cast<size_t>(size))));
  }, py::arg("data"));

  m.def("list_dir", [](py::object path) {
    std::string p = arg_str(path, "path");
    // The names come in the order the core returns them; use list_dir_sorted where the order
    // matters.
    std::vector<std::string> names = without_gil([&] { return files::list_dir(p); });
    return fs_list(names);
  }, py::arg("path"));
  m.def("list_dir_sorted", [](py::object path) {
    std::string p = arg_str(path, "path");
    std::vector<std::string> names = without_gil([&] { return files::list_dir_sorted(p); });
    return fs_list(names);
  }, py::arg("path"));

  m.def("remove_tree", [](py::object path, py::object ignore_errors) {
    std::string p = arg_str(path, "path");
    bool ignore = arg_bool(ignore_errors, "ignore_errors");
    without_gil([&] { files::remove_tree(p, ignore); });
  }, py::arg("path"), py::arg("ignore_errors") = false);
  m.def("remove_file", [](py::object path, py::object missing_ok) {
    std::string p = arg_str(path, "path");
    bool ok = arg_bool(missing_ok, "missing_ok");
    without_gil([&] { files::remove_file(p, ok); });
  }, py::arg("path"), py::arg("missing_ok") = false);

  m.def("sha256_file_hex", [](py::object path) -> py::object {
    std::string p = arg_str(path, "path");
    std::optional<std::string> hex = without_gil([&] { return files::sha256_file_hex(p); });
    // An empty optional becomes None, so callers must test the result before comparing digests.
    if (!hex) return py::none();
    return to_py_str(*hex);
  }, py::arg("path"));
}

// These work on data already in memory and keep the GIL, so views into the Python bytes can be
// passed straight to the core.
void init_text_decode(py::module_& m) {
  m.def("is_valid_utf8", [](py::object data) {
    return files::is_valid_utf8(arg_bytes(data, "data"));
  }, py::arg("data"));
  m.def("decode_utf8_replace", [](py::object data) {
    // The result goes back as bytes and not as str, so the caller sees exactly what the core
    // produced, with no decoding in between.
    return py::bytes(files::decode_utf8_replace(arg_bytes(data, "data")));
  }, py::arg("data"));
  // Nothing is returned, so Python gets None for accepted data and bad data can only show up as an
  // exception.
  m.def("check_utf8", [](py::object data) { files::check_utf8(arg_bytes(data, "data")); },
        py::arg("data"));
  m.def("translate_newlines", [](py::object text) {
    return to_py_str(files::translate_newlines(arg_str(text, "text")));
  }, py::arg("text"));
}

// The functions that take micros turn a given instant into text, so a test can use a fixed number.
// The others read a clock and give a new value on each call.
void init_time(py::module_& m) {
  m.def("now_iso", [] { return timeutil::now_iso(); });
  m.def("iso_from_epoch_micros", [](py::object micros) {
    return timeutil::iso_from_epoch_micros(arg_int_strict(micros, "micros"));
  }, py::arg("micros"));
  m.def("file_stamp_from_epoch_micros", [](py::object micros) {
    return timeutil::file_stamp_from_epoch_micros(arg_int_strict(micros, "micros"));
  }, py::arg("micros"));
  m.def("epoch_micros_now", [] { return timeutil::epoch_micros_now(); });
  m.def("unix_time", [] { return timeutil::unix_time(); });
  m.def("monotonic_seconds", [] { return timeutil::monotonic_seconds(); });
}

void init_ids(py::module_& m) {
  m.def("uuid4", [] { return ids::uuid4(); });
  m.def("sha256_hex", [](py::object data) {
    std::string_view bytes = arg_bytes(data, "data");
    // Hashing can take long for large data, so it runs without the GIL. The view stays valid
    // because the data argument is held until the call returns.
    return without_gil([&] { return ids::sha256_hex(bytes); });
  }, py::arg("data"));
  m.def("hash_id", [](py::object text) { return ids::hash_id(arg_str(text, "text")); },
        py::arg("text"));

  // The streaming form of sha256_hex: the object keeps its state between calls, so data can be fed
  // in pieces through update before the digest is read.
  bound_class<ids::Sha256>(m, "Sha256")
      .def(py::init<>())
      .def("update", [](ids::Sha256& self, py::object data) {
        // The GIL stays held here, unlike in sha256_hex, so two Python threads cannot change the
        // same hash state at once.
        self.update(arg_bytes(data, "data"));
      }, py::arg("data"))
      .def("digest", [](ids::Sha256& self) { return py::bytes(self.digest()); })
      .def("hex_digest", &ids::Sha256::hex_digest);
}

void init_zlib(py::module_& m) {
  m.def("zlib_compress", [](py::object data, py::object level) {
    std::string_view bytes = arg_bytes(data, "data");
    // Read as 64 bits and checked before narrowing. A level of 4294967302 would become 6 in a
    // plain cast to a 32-bit int and be accepted; instead it becomes 10, outside the range -1 to
    // 9, and so does -2. The value -1 passes through and is zlib's own default level.
    int64_t wide = arg_int_strict(level, "level");
    // A level beyond int is as bad as any other out-of-range level.
    int lvl = wide < -1 || wide > 9 ? 10 : static_cast<int>(wide);
    std::string out = without_gil([&] { return codec::zlib_compress(bytes, lvl); });
    return py::bytes(out);
  }, py::arg("data"), py::arg("level") = codec::kDefaultCompression);
  m.def("zlib_decompress", [](py::object data) {
    std::string_view bytes = arg_bytes(data, "data");
    // The output is collected in a native string, because its Python object can be made only once
    // the GIL is held again.
    std::string out = without_gil([&] { return codec::zlib_decompress(bytes); });
    return py::bytes(out);
  }, py::arg("data"));
}

}  // namespace

// The groups are independent: each only adds its own functions to the module, and Sha256 is the
// one class among them.
void init_parity_files(py::module_& m) {
  init_paths(m);
  init_file_io(m);
  init_text_decode(m);
  init_time(m);
  init_ids(m);
  init_zlib(m);
}

}  // namespace quarrin::bind
