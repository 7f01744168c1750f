// Texts the C library words in the host's locale, as the host gets them.
//
// The host may change its locale at any time (locale.setlocale), and some C
// library texts follow it: strerror() answers in LC_MESSAGES' language,
// encoded in LC_CTYPE's character set. The host reads such a text with
// PyUnicode_DecodeLocale(text, "surrogateescape") under the locale of the
// moment (mbrtowc, whatever the host's UTF-8 mode), so the engine must do
// the same rather than take the bytes for UTF-8.
//
// The engine's threads never read the global locale itself: setlocale()
// replaces (and frees) parts of it with no lock a reader could take, and
// the host calls it holding the GIL, which the engine's threads do not
// hold. Instead the bindings capture a copy of the global locale while they
// hold the GIL (capture_global_locale), before each call into the core, and
// the core words and reads its texts under the latest copy.
//
// Thread safety: every function is safe from any thread and needs no GIL,
// except capture_global_locale (see there).
#pragma once

#include <locale.h>

#include <memory>
#include <string>
#include <string_view>

namespace quarrin::locale_text {

// Owns one locale object (from duplocale or newlocale).
class LocaleCopy {
 public:
  // Takes ownership of `loc`. REQUIRES: `loc` is a valid locale object.
  explicit LocaleCopy(locale_t loc) : loc_(loc) {}
  ~LocaleCopy() { ::freelocale(loc_); }
  LocaleCopy(const LocaleCopy&) = delete;
  LocaleCopy& operator=(const LocaleCopy&) = delete;

  locale_t get() const { return loc_; }

 private:
  locale_t loc_;
};

// Makes `loc` this thread's locale (uselocale) for the scope, so the C
// library calls made in it (mbrtowc, which has no _l form; a library's own
// strerror) follow `loc`. `loc` must outlive the scope.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t loc) : old_(::uselocale(loc)) {}
  ~ThreadLocale() { ::uselocale(old_); }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t old_;
};

// Takes a new copy of the global locale for the engine's texts when its
// LC_CTYPE or LC_MESSAGES changed since the last copy. REQUIRES: no
// setlocale() and no other capture runs meanwhile on another thread; in the
// host, the GIL held (the host's locale.setlocale holds it). Never throws:
// when memory is short the last copy stays in force.
void capture_global_locale() noexcept;

// The latest copy captured. Before the first capture (a program that loads
// no host), a copy of the global locale taken now, kept as the latest.
// Throws std::bad_alloc.
std::shared_ptr<const LocaleCopy> current_locale();

// os.strerror(error_number) under current_locale(), in the engine's text
// form (UTF-8, a lone surrogate in its three-byte form): "Not a directory"
// under the C locale, "Это не каталог" once the host sets a Russian locale,
// whatever its character set. Throws std::bad_alloc.
std::string strerror(int error_number);

// PyUnicode_DecodeLocale(bytes, "surrogateescape") under `loc`'s LC_CTYPE,
// in the engine's text form: each character the locale's mbrtowc() reads
// becomes its code point; a byte it refuses (or one that starts a
// character it reads as a surrogate or past U+10FFFF) becomes the surrogate
// U+DC00 + byte, and reading starts again in the initial shift state at the
// next byte. Reading stops at a NUL byte, as the host reads a C string.
// REQUIRES: `loc` comes from newlocale() or duplocale().
// Throws std::bad_alloc.
std::string decode(std::string_view bytes, locale_t loc);

}  // namespace quarrin::locale_text
