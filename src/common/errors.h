// The engine's exception classes. Each one becomes one Python exception when
// it crosses a binding (see bindings/support/errors_binding.h); nothing else
// may be thrown across a module boundary for a case a caller can handle.
//
// The classes are defined out of line in errors.cpp so that their type info
// lives in the core library alone and a catch matches in every module.
#pragma once

#include <stdexcept>
#include <string>

namespace quarrin {

// Base of every engine error. Becomes RuntimeError when no subclass applies.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message);
  ~Error() override;
};

// Becomes TypeError: an argument or stored value of the wrong kind.
class TypeError : public Error {
 public:
  explicit TypeError(const std::string& message);
  ~TypeError() override;
};

// Becomes ValueError: a value of the right kind that the operation refuses.
class ValueError : public Error {
 public:
  explicit ValueError(const std::string& message);
  ~ValueError() override;
};

// Becomes KeyError(key): a look-up that found nothing where finding nothing
// is an error. what() is the key itself, not a sentence.
class KeyError : public Error {
 public:
  explicit KeyError(const std::string& key);
  ~KeyError() override;
};

// Becomes IndexError.
class IndexError : public Error {
 public:
  explicit IndexError(const std::string& message);
  ~IndexError() override;
};

// Becomes ZeroDivisionError.
class ZeroDivisionError : public Error {
 public:
  explicit ZeroDivisionError(const std::string& message);
  ~ZeroDivisionError() override;
};

// Becomes OverflowError: a number past what the operation's result can hold
// ("int too large to convert to float").
class OverflowError : public Error {
 public:
  explicit OverflowError(const std::string& message);
  ~OverflowError() override;
};

// Becomes OSError(errno, strerror, filename), which Python turns into the
// matching subclass (FileNotFoundError, PermissionError, ...). `filename` is
// the bytes the OS was given (files::os_path()), shown as os.fsdecode()
// gives them back.
class OSError : public Error {
 public:
  // The message is the host's os.strerror(error_number) under the host's
  // locale as last captured (locale_text::strerror). Throws std::bad_alloc.
  OSError(int error_number, const std::string& filename);
  OSError(int error_number, const std::string& message, const std::string& filename);
  ~OSError() override;
  int error_number() const { return errno_; }
  const std::string& filename() const { return filename_; }
  const std::string& strerror_text() const { return strerror_; }
  // True when strerror_text() is the system's text for error_number(), which
  // the binding words again under the locale in force when the error reaches
  // the host, as the host's own OSError takes its text then.
  bool has_system_text() const { return system_text_; }

 private:
  int errno_;
  std::string strerror_;
  std::string filename_;
  bool system_text_ = false;
};

// Becomes json.JSONDecodeError (a ValueError): text that is not valid JSON.
// Positions count code points, as the host's json module does.
class JsonDecodeError : public ValueError {
 public:
  JsonDecodeError(const std::string& msg, size_t pos, size_t lineno, size_t colno);
  ~JsonDecodeError() override;
  const std::string& msg() const { return msg_; }
  size_t pos() const { return pos_; }
  size_t lineno() const { return lineno_; }
  size_t colno() const { return colno_; }

 private:
  std::string msg_;
  size_t pos_, lineno_, colno_;
};

// Becomes ValueError: text that is not valid UTF-8
// where the operation requires it (surrogates, truncated sequences).
class UnicodeError : public ValueError {
 public:
  explicit UnicodeError(const std::string& message);
  ~UnicodeError() override;
};

// Becomes UnicodeEncodeError("utf-8", text, start, end, reason), a
// ValueError: text holding a lone surrogate where the host encodes it to
// UTF-8 (utf8::check_encodable). `text` is the engine's form of the whole
// str; `start` and `end` count code points.
class UnicodeEncodeError : public UnicodeError {
 public:
  UnicodeEncodeError(std::string text, size_t start, size_t end, std::string reason, const std::string& message,
                     std::string encoding = "utf-8");
  ~UnicodeEncodeError() override;
  // The codec's name as the host's error gives it ("utf-8", "latin-1").
  const std::string& encoding() const { return encoding_; }
  const std::string& text() const { return text_; }
  size_t start() const { return start_; }
  size_t end() const { return end_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string text_;
  size_t start_, end_;
  std::string reason_;
  std::string encoding_;
};

// Becomes UnicodeDecodeError("utf-8", data, start, end, reason), a
// ValueError: bytes that are not UTF-8 where the host decodes them strictly
// (utf8::check). `data` is the whole of the bytes; `start` and `end` count
// bytes.
class UnicodeDecodeError : public UnicodeError {
 public:
  UnicodeDecodeError(std::string data, size_t start, size_t end, std::string reason, const std::string& message);
  ~UnicodeDecodeError() override;
  const std::string& data() const { return data_; }
  size_t start() const { return start_; }
  size_t end() const { return end_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string data_;
  size_t start_, end_;
  std::string reason_;
};

}  // namespace quarrin
