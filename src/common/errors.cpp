#include "common/errors.h"

#include "common/fs_encoding.h"
#include "common/json_repr.h"
#include "common/locale_text.h"

namespace quarrin {

Error::Error(const std::string& message) : std::runtime_error(message) {}
Error::~Error() = default;

TypeError::TypeError(const std::string& message) : Error(message) {}
TypeError::~TypeError() = default;

ValueError::ValueError(const std::string& message) : Error(message) {}
ValueError::~ValueError() = default;

KeyError::KeyError(const std::string& key) : Error(key) {}
KeyError::~KeyError() = default;

IndexError::IndexError(const std::string& message) : Error(message) {}
IndexError::~IndexError() = default;

ZeroDivisionError::ZeroDivisionError(const std::string& message) : Error(message) {}
ZeroDivisionError::~ZeroDivisionError() = default;

OverflowError::OverflowError(const std::string& message) : Error(message) {}
OverflowError::~OverflowError() = default;

// The text is the host's os.strerror(): worded and encoded by the locale the
// host has set, read back as the host reads it.
OSError::OSError(int error_number, const std::string& filename)
    : OSError(error_number, locale_text::strerror(error_number), filename) {
  system_text_ = true;
}

namespace {

// ": " and repr() of the file name, as the host's str() of an OSError shows
// it. The name is the OS's bytes, decoded as os.fsdecode() does: a byte the
// host's file-system codec cannot read shows as its surrogate escape
// ('caf\udce9.py').
std::string filename_part(const std::string& filename) {
  if (filename.empty()) return "";
  std::string out = ": ";
  json::append_str_repr(out, fs_encoding::decode(filename));
  return out;
}

}  // namespace

OSError::OSError(int error_number, const std::string& message, const std::string& filename)
    : Error("[Errno " + std::to_string(error_number) + "] " + message + filename_part(filename)),
      errno_(error_number),
      strerror_(message),
      filename_(filename) {}
OSError::~OSError() = default;

static std::string json_error_text(const std::string& msg, size_t pos, size_t lineno, size_t colno) {
  return msg + ": line " + std::to_string(lineno) + " column " + std::to_string(colno) +
         " (char " + std::to_string(pos) + ")";
}

JsonDecodeError::JsonDecodeError(const std::string& msg, size_t pos, size_t lineno, size_t colno)
    : ValueError(json_error_text(msg, pos, lineno, colno)),
      msg_(msg),
      pos_(pos),
      lineno_(lineno),
      colno_(colno) {}
JsonDecodeError::~JsonDecodeError() = default;

UnicodeError::UnicodeError(const std::string& message) : ValueError(message) {}
UnicodeError::~UnicodeError() = default;

UnicodeEncodeError::UnicodeEncodeError(std::string text, size_t start, size_t end, std::string reason,
                                       const std::string& message, std::string encoding)
    : UnicodeError(message),
      text_(std::move(text)),
      start_(start),
      end_(end),
      reason_(std::move(reason)),
      encoding_(std::move(encoding)) {}
UnicodeEncodeError::~UnicodeEncodeError() = default;

UnicodeDecodeError::UnicodeDecodeError(std::string data, size_t start, size_t end, std::string reason,
                                       const std::string& message)
    : UnicodeError(message), data_(std::move(data)), start_(start), end_(end), reason_(std::move(reason)) {}
UnicodeDecodeError::~UnicodeDecodeError() = default;

}  // namespace quarrin
