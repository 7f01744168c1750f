#include "bindings/support/fs_probe.h"

#include <pybind11/pybind11.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bindings/support/args.h"
#include "bindings/support/gil.h"
#include "common/errors.h"
#include "common/fs_encoding.h"
#include "common/utf8.h"

namespace quarrin::bind {
namespace {

namespace py = pybind11;

// The longest byte sequence the tables hold. Every locale codec of the host
// but GB18030 and EUC-KR fits (EUC-JP's JIS X 0212 takes three bytes);
// BIG5-HKSCS and the JIS X 0213 ones fit but are not one character a
// sequence (see read_tables).
constexpr size_t kMaxSequence = 3;

enum class Decoded { kWhole, kIncomplete, kIllegal };

// The bytes of a bytes object the call returned (taking its reference), or
// the call's error.
std::string take_bytes(PyObject* raw) {
  if (raw == nullptr) throw py::error_already_set();
  py::object owner = py::reinterpret_steal<py::object>(raw);
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(raw, &data, &size) != 0) throw py::error_already_set();
  return std::string(data, static_cast<size_t>(size));
}

// bytes.decode(codec, errors) by the host's codec.
py::object decode_bytes(std::string_view bytes, const py::object& codec, const char* errors) {
  return py::bytes(bytes.data(), bytes.size()).attr("decode")(codec, errors);
}

// text.encode(codec, errors) by the host's codec: the bytes.
std::string encode_text(const py::object& text, const py::object& codec, const char* errors) {
  return take_bytes(text.attr("encode")(codec, errors).release().ptr());
}

// One sequence through the host's incremental decoder, as a name ending
// there would meet it: whole (its text in `text`), cut short (the decoder
// keeps it all and gives nothing back), or refused (its first byte comes
// back escaped). Asked without raising, as most sequences are refused.
class SequenceProbe {
 public:
  explicit SequenceProbe(const py::object& codec)
      : decoder_(py::module_::import("codecs").attr("getincrementaldecoder")(codec)("surrogateescape")),
        decode_(decoder_.attr("decode")),
        reset_(decoder_.attr("reset")) {}

  // Calls the decoder's methods directly: a table takes tens of thousands
  // of these.
  Decoded operator()(const std::string& seq, std::string& text) {
    py::object bytes = py::reinterpret_steal<py::object>(
        PyBytes_FromStringAndSize(seq.data(), static_cast<Py_ssize_t>(seq.size())));
    if (!bytes) throw py::error_already_set();
    PyObject* args[] = {bytes.ptr(), Py_False};
    py::object got = py::reinterpret_steal<py::object>(PyObject_Vectorcall(decode_.ptr(), args, 2, nullptr));
    if (!got || !PyUnicode_Check(got.ptr())) throw py::error_already_set();
    py::object reset = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(reset_.ptr()));
    if (!reset) throw py::error_already_set();
    const Py_ssize_t n = PyUnicode_GET_LENGTH(got.ptr());
    if (n == 0) return Decoded::kIncomplete;
    const int kind = PyUnicode_KIND(got.ptr());
    const void* data = PyUnicode_DATA(got.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
      const Py_UCS4 c = PyUnicode_READ(kind, data, i);
      if (c >= 0xD800 && c <= 0xDFFF) return Decoded::kIllegal;
    }
    text = arg_str_surrogatepass(got, "name");
    return Decoded::kWhole;
  }

 private:
  py::object decoder_, decode_, reset_;
};

// Probes `seq` and files it in `t`: a whole one with its text, one cut
// short among those to read one byte longer (`longer`). False when it is cut
// short at the longest length the tables hold (`last`).
bool file_sequence(SequenceProbe& probe, const std::string& seq, bool last, fs_encoding::Tables& t,
                   std::vector<std::string>& longer) {
  std::string text;
  switch (probe(seq, text)) {
    case Decoded::kWhole:
      t.decode.emplace(seq, std::move(text));
      return true;
    case Decoded::kIncomplete:
      if (last) return false;
      t.incomplete.insert(seq);
      longer.push_back(seq);
      return true;
    case Decoded::kIllegal:
      return true;
  }
  return true;
}

// Splits `text` at each "\n"; the piece after the last one is dropped.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string_view::npos; at = nl + 1) {
    out.push_back(text.substr(at, nl - at));
  }
  return out;
}

// Reads every sequence that starts with `prefix` and one more byte into
// `t`, adding the ones cut short to `longer`. False when a sequence needs
// more than kMaxSequence bytes.
bool read_extensions(const py::object& codec, SequenceProbe& probe, const std::string& prefix,
                     fs_encoding::Tables& t, std::vector<std::string>& longer) {
  const bool last = prefix.size() + 1 == kMaxSequence;
  // A sequence that ends in "\n", or a prefix holding one, cannot be read
  // from the batch below: each is decoded alone.
  auto one = [&](const std::string& seq) { return file_sequence(probe, seq, last, t, longer); };
  if (prefix.find('\n') != std::string::npos) {
    for (int c = 0; c < 256; ++c) {
      if (!one(prefix + static_cast<char>(c))) return false;
    }
    return true;
  }
  if (!one(prefix + '\n')) return false;
  // All the others in one call, each followed by "\n": a sequence that
  // decodes whole gives a line of its text. One refused or cut short (the
  // "\n" then makes it refused) gives a U+FFFD for its first byte, or its
  // escape where the codec has a U+FFFD of its own: "replace" is the
  // codecs' fast way, an escape a call of the error handler.
  std::string batch;
  for (int c = 0; c < 256; ++c) {
    if (c == '\n') continue;
    batch += prefix;
    batch += static_cast<char>(c);
    batch += '\n';
  }
  const bool marks = !t.encode.contains(utf8::kReplacementChar);
  const std::string decoded =
      arg_str_surrogatepass(decode_bytes(batch, codec, marks ? "replace" : "surrogateescape"), "name");
  const std::vector<std::string_view> pieces = lines(decoded);
  if (pieces.size() != 255) return false;
  size_t k = 0;
  for (int c = 0; c < 256; ++c) {
    if (c == '\n') continue;
    const std::string seq = prefix + static_cast<char>(c);
    const std::string_view piece = pieces[k++];
    if (marks ? piece.find(utf8::kReplacement) == std::string_view::npos : !utf8::has_surrogate(piece)) {
      t.decode.emplace(seq, std::string(piece));
    } else if (!last) {
      if (!one(seq)) return false;
    } else if (c == 0x30 || c == 0x81 || c == 0xA1 || c == 0xFE) {
      // A sequence longer still (GB18030's four bytes) shows as cut short
      // at the last length read, for a few typical bytes.
      if (!one(seq)) return false;
    }
  }
  return true;
}

// What every character from U+0080 up encodes to, one call for all: each
// followed by "\n" and encoded with "replace", so one the codec cannot hold
// gives "?". Of the host's codecs only the UTFs and GB18030 (which the tables
// do not take) encode anything from U+30000 up; that stays checked, on a few
// characters there.
constexpr char32_t kTableEnd = 0x30000;

bool read_encodings(const py::object& codec, fs_encoding::Tables& t) {
  std::u32string all;
  all.reserve(2 * kTableEnd);
  for (char32_t cp = 0x80; cp < kTableEnd; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    all.push_back(cp);
    all.push_back(U'\n');
  }
  for (char32_t cp : {kTableEnd, char32_t{0xE0001}, char32_t{0xF0000}, char32_t{0x10FFFD}}) {
    all.push_back(cp);
    all.push_back(U'\n');
  }
  const std::string encoded = encode_text(to_py_str_code_points(all), codec, "replace");
  size_t k = 0, at = 0;
  for (size_t nl; (nl = encoded.find('\n', at)) != std::string::npos; at = nl + 1, k += 2) {
    if (k >= all.size()) return false;
    const std::string_view piece(encoded.data() + at, nl - at);
    if (piece == "?") continue;
    if (all[k] >= kTableEnd) return false;
    t.encode.emplace(all[k], std::string(piece));
  }
  return k == all.size();
}

// How the codec reports a character it cannot encode, from one it cannot:
// a run of two after an escaped byte.
bool read_error_form(const py::object& codec, fs_encoding::Tables& t) {
  char32_t missing = 0;
  for (char32_t cp = 0x80; cp < kTableEnd && missing == 0; ++cp) {
    if ((cp < 0xD800 || cp > 0xDFFF) && !t.encode.contains(cp)) missing = cp;
  }
  if (missing == 0) return false;
  const char32_t probe[] = {0xDCE9, missing, missing};
  py::object error;
  try {
    encode_text(to_py_str_code_points(std::u32string_view(probe, 3)), codec, "surrogateescape");
    return false;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeEncodeError)) throw;
    error = e.value();
  }
  const auto start = py::int_(error.attr("start")).cast<Py_ssize_t>();
  const auto end = py::int_(error.attr("end")).cast<Py_ssize_t>();
  if (start == 1 && end == 3) {
    t.span = fs_encoding::ErrorSpan::kEscapeThenRun;
  } else if (start == 0 && end == 3) {
    t.span = fs_encoding::ErrorSpan::kRun;
  } else if (start == 1 && end == 2) {
    t.span = fs_encoding::ErrorSpan::kChar;
  } else {
    return false;
  }
  t.codec = arg_str(error.attr("encoding"), "encoding");
  t.reason = arg_str(error.attr("reason"), "reason");
  return true;
}

// Whether ASCII decodes and encodes as itself.
bool ascii_both_ways(const py::object& codec) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  try {
    return encode_text(to_py_str(ascii), codec, "strict") == ascii &&
           arg_str(decode_bytes(ascii, codec, "strict"), "name") == ascii;
  } catch (py::error_already_set& e) {
    if (!e.matches(PyExc_UnicodeError)) throw;
    return false;
  }
}

// The host's codec as tables, or nothing where it does not fit them.
std::optional<fs_encoding::Tables> read_tables(const py::object& codec) {
  fs_encoding::Tables t;
  if (!ascii_both_ways(codec)) return std::nullopt;
  if (!read_encodings(codec, t) || !read_error_form(codec, t)) return std::nullopt;
  SequenceProbe probe(codec);
  std::vector<std::string> longer;
  for (int b = 0x80; b < 0x100; ++b) {
    file_sequence(probe, std::string(1, static_cast<char>(b)), /*last=*/false, t, longer);
  }
  while (!longer.empty()) {
    std::vector<std::string> next;
    for (const std::string& prefix : longer) {
      if (!read_extensions(codec, probe, prefix, t, next)) return std::nullopt;
    }
    longer = std::move(next);
  }
  // A sequence read as two characters or more (BIG5-HKSCS's "\x88\x62" for
  // U+00CA U+0304, JIS X 0213's kana with a combining mark) is what the
  // codec's encoder writes for those characters together, where a table of
  // one character at a time would write each alone: the host converts.
  for (const auto& [seq, text] : t.decode) {
    if (utf8::count_code_points(text) > 1) return std::nullopt;
  }
  return t;
}

// The host's own conversion, for a codec the tables cannot hold. It takes
// the GIL, so it is used only where the tables cannot be.
std::string hook_encode(std::string_view text) {
  return with_gil([&] {
    // The codec may be written in Python: host code (gil.h, host_code).
    py::str shown = to_py_str_surrogatepass(text);
    PyObject* raw = host_code([&] { return PyUnicode_EncodeFSDefault(shown.ptr()); });
    if (raw != nullptr) return take_bytes(raw);
    py::error_already_set e;
    if (e.matches(PyExc_MemoryError)) throw std::bad_alloc();
    if (!e.matches(PyExc_UnicodeEncodeError)) throw ValueError(arg_str(py::str(e.value()), "message"));
    throw UnicodeEncodeError(std::string(text), py::int_(e.value().attr("start")).cast<size_t>(),
                             py::int_(e.value().attr("end")).cast<size_t>(),
                             arg_str(e.value().attr("reason"), "reason"), arg_str(py::str(e.value()), "message"),
                             arg_str(e.value().attr("encoding"), "encoding"));
  });
}

std::string hook_decode(std::string_view bytes) {
  return with_gil([&] {
    PyObject* s = host_code(
        [&] { return PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())); });
    if (s != nullptr) return arg_str_surrogatepass(py::reinterpret_steal<py::str>(s), "name");
    py::error_already_set e;
    if (e.matches(PyExc_MemoryError)) throw std::bad_alloc();
    throw ValueError(arg_str(py::str(e.value()), "message"));
  });
}

}  // namespace

void install_fs_codec() {
  py::module_ sys = py::module_::import("sys");
  const py::object codec_name =
      py::module_::import("codecs").attr("lookup")(sys.attr("getfilesystemencoding")()).attr("name");
  const std::string codec = arg_str(codec_name, "codec");
  const std::string errors = arg_str(sys.attr("getfilesystemencodeerrors")(), "errors");
  if (codec == "utf-8" && errors == "surrogateescape") return;  // the engine's own form
  if (errors == "surrogateescape") {
    if (std::optional<fs_encoding::Tables> tables = read_tables(codec_name)) {
      fs_encoding::install(std::move(*tables));
      return;
    }
  }
  fs_encoding::install(fs_encoding::Hooks{&hook_encode, &hook_decode, ascii_both_ways(codec_name)});
}

}  // namespace quarrin::bind
