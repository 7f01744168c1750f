#include "common/errors.h"

#include <cstring>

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

OSError::OSError(int error_number, const std::string& filename)
    : OSError(error_number, std::strerror(error_number), filename) {}

OSError::OSError(int error_number, const std::string& message, const std::string& filename)
    : Error("[Errno " + std::to_string(error_number) + "] " + message +
            (filename.empty() ? "" : ": '" + filename + "'")),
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
                                       const std::string& message)
    : UnicodeError(message), text_(std::move(text)), start_(start), end_(end), reason_(std::move(reason)) {}
UnicodeEncodeError::~UnicodeEncodeError() = default;

}  // namespace quarrin
