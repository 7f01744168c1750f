#include "common/locale_text.h"

#include <string.h>
#include <wchar.h>

#include <new>
#include <utility>

#include "common/lazy_value.h"
#include "common/thread_annotations.h"
#include "common/utf8.h"

namespace quarrin::locale_text {
namespace {

// What the host keeps of a character the locale read: a surrogate or a
// value past Unicode is refused like an undecodable byte.
bool is_host_char(wchar_t wc) {
  const auto cp = static_cast<char32_t>(wc);
  return wc >= 0 && cp <= utf8::kMaxCodePoint && (cp < 0xD800 || cp > 0xDFFF);
}

// The latest copy of the global locale.
struct Captured {
  Mutex mu;
  std::shared_ptr<const LocaleCopy> copy QUARRIN_GUARDED_BY(mu);
};

Captured& captured() {
  static constinit LazyValue<Captured> state;  // never destroyed: worker threads may outlive exit
  return state.get([] { return Captured(); });
}

// A copy of the global locale as it stands. REQUIRES: no setlocale() runs
// meanwhile (duplocale reads the names outside the C library's lock).
std::shared_ptr<const LocaleCopy> copy_global() {
  locale_t loc = ::duplocale(LC_GLOBAL_LOCALE);
  if (loc == locale_t{}) throw std::bad_alloc();
  try {
    return std::make_shared<const LocaleCopy>(loc);
  } catch (...) {
    ::freelocale(loc);
    throw;
  }
}

}  // namespace

void capture_global_locale() noexcept {
  // setlocale(category, nullptr) only reads the current name. The names
  // last seen are read and written only here, where the caller holds the
  // GIL, so the common case (nothing changed) takes no lock.
  static std::string* const seen_ctype = new std::string;
  static std::string* const seen_messages = new std::string;
  const char* ctype = ::setlocale(LC_CTYPE, nullptr);
  const char* messages = ::setlocale(LC_MESSAGES, nullptr);
  if (ctype == nullptr || messages == nullptr) return;
  if (*seen_ctype == ctype && *seen_messages == messages && !seen_ctype->empty()) return;
  try {
    std::shared_ptr<const LocaleCopy> copy = copy_global();
    std::string ctype_name = ctype;
    std::string messages_name = messages;
    Captured& state = captured();
    {
      MutexLock lock(state.mu);
      state.copy.swap(copy);
    }
    seen_ctype->swap(ctype_name);
    seen_messages->swap(messages_name);
  } catch (...) {  // std::bad_alloc: the last copy stays in force
  }
}

std::shared_ptr<const LocaleCopy> current_locale() {
  Captured& state = captured();
  {
    MutexLock lock(state.mu);
    if (state.copy != nullptr) return state.copy;
  }
  std::shared_ptr<const LocaleCopy> copy = copy_global();
  MutexLock lock(state.mu);
  if (state.copy == nullptr) state.copy = copy;
  return state.copy;
}

std::string decode(std::string_view bytes, locale_t loc) {
  ThreadLocale use(loc);
  std::string out;
  out.reserve(bytes.size());
  mbstate_t state{};
  size_t i = 0;
  while (i < bytes.size()) {
    wchar_t wc = 0;
    const size_t n = ::mbrtowc(&wc, bytes.data() + i, bytes.size() - i, &state);
    if (n == 0) break;  // a NUL ends the C string
    // A character cut short at the end is refused too: the host reads the
    // terminating NUL with it, which no character set continues.
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || !is_host_char(wc)) {
      utf8::append(out, 0xDC00 + static_cast<unsigned char>(bytes[i]));
      ++i;
      state = mbstate_t{};
      continue;
    }
    utf8::append(out, static_cast<char32_t>(wc));
    i += n;
  }
  return out;
}

std::string strerror(int error_number) {
  const std::shared_ptr<const LocaleCopy> loc = current_locale();
  // strerror_l words the text in the copy's LC_MESSAGES and encodes it in
  // its LC_CTYPE, as strerror() does under the global locale, and is safe
  // beside other threads.
  const char* text = ::strerror_l(error_number, loc->get());
  return decode(text != nullptr ? std::string_view(text) : std::string_view(), loc->get());
}

}  // namespace quarrin::locale_text
