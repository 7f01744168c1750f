/*
 * Turns the core's chunk records into CodeChunk objects by filling a keyword dict for each chunk
 * and calling the host's class with it. The class and the key strings are looked up once and kept
 * in a shared table, which the converters reach through names(). A single chunk takes its extra
 * keys from a caller's dict, while the chunks of a Python file get theirs from the record's
 * metadata kind. Host failures are thrown as error_already_set, so a list under construction is
 * dropped and never returned half filled.
 */
#include "bindings/skelby/skelby_parts.h"

#include <atomic>
#include <string_view>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"

namespace quarrin::bind {
namespace {

// Interned key and value strings, and the models module's objects, kept
// for the life of the process (the GIL guards their creation).
struct Names {
  // Each field holds a strong reference that is never given back. The raw pointers have no
  // destructor to run, so nothing touches the host's objects while the process shuts down.
  PyObject* models;
  PyObject* code_chunk;
  PyObject* empty_tuple;
  PyObject* hash_id;
  PyObject* content;
  PyObject* type;
  PyObject* name;
  PyObject* start_line;
  PyObject* end_line;
  PyObject* language;
  PyObject* token_count;
  PyObject* signature;
  PyObject* parameters;
  PyObject* return_type;
  PyObject* calls;
  PyObject* external_imports;
  PyObject* target;
  PyObject* line;
  PyObject* parameters_passed;

  Names() {
    // release() gives the reference to the raw pointer; without it the temporary would drop the
    // reference at the end of the statement.
    models = host_import("quarrin_mcp.nimbrel_coding.models").release().ptr();
    code_chunk = PyObject_GetAttrString(models, "CodeChunk");
    if (code_chunk == nullptr) throw py::error_already_set();
    // PyObject_Call needs a tuple for the positional arguments even when there are none, so one
    // empty tuple serves every call.
    empty_tuple = PyTuple_New(0);
    hash_id = intern(code::chunk_key::kHashId);
    content = intern(code::chunk_key::kContent);
    type = intern(code::chunk_key::kType);
    name = intern(code::chunk_key::kName);
    start_line = intern(code::chunk_key::kStartLine);
    end_line = intern(code::chunk_key::kEndLine);
    language = intern(code::chunk_key::kLanguage);
    token_count = intern(code::chunk_key::kTokenCount);
    signature = intern("signature");
    parameters = intern("parameters");
    return_type = intern("return_type");
    calls = intern("calls");
    external_imports = intern("external_imports");
    target = intern("target");
    line = intern("line");
    parameters_passed = intern("parameters_passed");
  }

  static PyObject* intern(std::string_view text) {
    return quarrin::bind::interned_str(text);
  }
};

Names& names() {
  // Made once (gil.h, made_once); never destroyed.
  static std::atomic<Names*> kept{nullptr};
  return made_once(kept, [] { return new Names(); });
}

// Keeps lone surrogates, so a path or name that arrived with one goes back unchanged. Other
// malformed bytes raise an error and are not replaced.
py::object str(std::string_view utf8) { return to_py_str_surrogatepass(utf8); }

py::object integer(int64_t value) {
  PyObject* n = PyLong_FromLongLong(value);
  if (n == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(n);
}

// PyDict_SetItem takes its own reference to the key and the value, so callers can pass a temporary
// as value and a kept string as key.
void set(PyObject* dict, PyObject* key, const py::object& value) {
  if (PyDict_SetItem(dict, key, value.ptr()) != 0) throw py::error_already_set();
}

// Returns a new dict each time, which lets the callers add their own keys to it before build.
py::dict fixed_keys(const code::ChunkRecord& chunk) {
  Names& n = names();
  py::dict kwargs;
  set(kwargs.ptr(), n.hash_id, str(chunk.hash_id));
  set(kwargs.ptr(), n.content, str(chunk.content));
  set(kwargs.ptr(), n.type, str(chunk.type));
  set(kwargs.ptr(), n.name, str(chunk.name));
  set(kwargs.ptr(), n.start_line, integer(chunk.start_line));
  set(kwargs.ptr(), n.end_line, integer(chunk.end_line));
  set(kwargs.ptr(), n.language, str(chunk.language));
  set(kwargs.ptr(), n.token_count, integer(chunk.token_count));
  return kwargs;
}

py::object build(const py::dict& kwargs) {
  PyObject* chunk = PyObject_Call(names().code_chunk, names().empty_tuple, kwargs.ptr());
  if (chunk == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(chunk);
}

}  // namespace

void require_str(py::handle value, const char* name) {
  if (!PyUnicode_Check(value.ptr())) throw_type_error(name, "str", value);
}

std::string content_arg(py::handle value, const char* name) {
  require_str(value, name);
  Py_ssize_t size = 0;
  // The explicit size keeps zero characters inside the text. The buffer belongs to the str, hence
  // the copy in the return.
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  if (data == nullptr) throw py::error_already_set();
  return std::string(data, static_cast<size_t>(size));
}

py::object code_chunk(const code::ChunkRecord& chunk, PyObject* metadata) {
  py::dict kwargs = fixed_keys(chunk);
  // The last argument, 1, lets metadata win over a fixed key of the same name. A caller that must
  // not allow this has to check first, as _create_chunk does.
  if (metadata != nullptr && PyDict_Merge(kwargs.ptr(), metadata, 1) != 0) throw py::error_already_set();
  return build(kwargs);
}

py::list code_chunks(const code::PythonChunks& chunks) {
  Names& n = names();
  // A list made with a size starts with empty slots, so each index must be filled before the list
  // reaches host code. The same holds for the other sized lists below.
  py::list imports(chunks.external_imports.size());
  for (size_t i = 0; i < chunks.external_imports.size(); ++i) {
    imports[i] = str(chunks.external_imports[i]);
  }
  // The texts of each call record, made once and shared by its maps.
  struct CallTexts {
    py::object target, line, passed;
  };
  std::vector<CallTexts> call_texts(chunks.calls.size());
  // Takes a position in chunks.calls, which must be below its size. If two chunks both list call
  // 3, its texts are made for the first and reused for the second, yet each chunk gets a dict of
  // its own.
  auto call_map = [&](uint32_t index) {
    CallTexts& texts = call_texts[index];
    // An empty target marks texts not made yet. A finished one is never empty, since str() throws
    // when it has no object to return.
    if (!texts.target) {
      const code::CallRecord& call = chunks.calls[index];
      texts = {str(call.target), integer(call.line), str(call.parameters_passed)};
    }
    py::dict record;
    set(record.ptr(), n.target, texts.target);
    set(record.ptr(), n.line, texts.line);
    set(record.ptr(), n.parameters_passed, texts.passed);
    return record;
  };

  py::list out(chunks.chunks.size());
  for (size_t i = 0; i < chunks.chunks.size(); ++i) {
    const code::PythonChunk& chunk = chunks.chunks[i];
    py::dict kwargs = fixed_keys(chunk.record);
    // A kDefinition chunk gets signature, parameters and return_type here and then calls and
    // external_imports below. Other kinds except kNone get only the last two, and kNone keeps just
    // the eight fixed keys.
    if (chunk.metadata == code::PythonChunk::Metadata::kDefinition) {
      set(kwargs.ptr(), n.signature, str(chunk.signature));
      py::list parameters(chunk.parameters.size());
      for (size_t p = 0; p < chunk.parameters.size(); ++p) {
        const code::ParameterRecord& parameter = chunk.parameters[p];
        py::dict record;
        set(record.ptr(), n.name, str(parameter.name));
        // A parameter without a type has no type key at all, so host code has to test for the key
        // and not for an empty value.
        if (parameter.has_type) set(record.ptr(), n.type, str(parameter.type));
        parameters[p] = std::move(record);
      }
      set(kwargs.ptr(), n.parameters, parameters);
      set(kwargs.ptr(), n.return_type, str(chunk.return_type));
    }
    if (chunk.metadata != code::PythonChunk::Metadata::kNone) {
      py::list calls(chunk.calls.size());
      for (size_t c = 0; c < chunk.calls.size(); ++c) calls[c] = call_map(chunk.calls[c]);
      set(kwargs.ptr(), n.calls, calls);
      set(kwargs.ptr(), n.external_imports, imports);
    }
    out[i] = build(kwargs);
  }
  return out;
}

}  // namespace quarrin::bind
