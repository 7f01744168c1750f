#include "common/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "common/after_fork.h"
#include "common/errors.h"
#include "common/lazy_value.h"
#include "common/thread_data.h"
#include "common/pystr.h"
#include "common/regex_template.h"
#include "common/regex_translate.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace quarrin::regex {
namespace detail {
namespace {

// PCRE2's JIT takes and frees its executable memory under a lock of its
// own, which no fork handler resets: a fork while another thread held it
// would leave the child's next compile or free waiting for good. So JIT
// code is made and freed with forks held off.
void jit_compile(pcre2_code* code) {
  after_fork::NoFork no_fork;
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // on failure the interpreter runs it
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const noexcept {
    try {
      after_fork::NoFork no_fork;
      pcre2_code_free(code);
      return;
    } catch (...) {  // the fork handlers could not be set up: nothing to hold off
    }
    pcre2_code_free(code);
  }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

// Code points in text[from, to).
size_t count_code_points(std::string_view text, size_t from, size_t to) {
  return utf8::count_code_points(text.substr(from, to - from));
}

size_t checked_pos(std::string_view text, size_t pos) {
  if (pos >= text.size()) return text.size();
  if (utf8::is_continuation(static_cast<unsigned char>(text[pos]))) {
    throw ValueError("regular expression start position " + std::to_string(pos) +
                     " is inside a UTF-8 character");
  }
  return pos;
}

// Per-thread scratch: a match context carrying a JIT stack, and a pool of
// match data blocks lent out one per running search (a callback may start
// another search on the same thread while a scan holds its block).
class ThreadScratch {
 public:
  static ThreadScratch& get() {
    thread_local ThreadScratch scratch;
    return scratch;
  }
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;
  ~ThreadScratch() {
    for (pcre2_match_data* md : pool_) pcre2_match_data_free(md);
    if (context_) pcre2_match_context_free(context_);
    if (jit_stack_) pcre2_jit_stack_free(jit_stack_);
  }

  pcre2_match_context* context() {
    if (!context_) {
      context_ = pcre2_match_context_create(nullptr);
      if (!context_) throw std::bad_alloc();
      // Python never gives up on a match; neither do we (the heap limit
      // still bounds memory).
      pcre2_set_match_limit(context_, UINT32_MAX);
      pcre2_set_depth_limit(context_, UINT32_MAX);
      jit_stack_ = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
      if (jit_stack_) pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
    }
    return context_;
  }

  // The pool has room for every block lent out (reserved when a block is
  // made), so giving one back, which a destructor does, never allocates.
  pcre2_match_data* take(uint32_t pairs) {
    for (size_t i = pool_.size(); i-- > 0;) {
      if (pcre2_get_ovector_count(pool_[i]) >= pairs) {
        pcre2_match_data* md = pool_[i];
        pool_.erase(pool_.begin() + static_cast<std::ptrdiff_t>(i));
        ++lent_;
        return md;
      }
    }
    pool_.reserve(pool_.size() + lent_ + 1);
    pcre2_match_data* md = pcre2_match_data_create(std::max<uint32_t>(pairs, 16), nullptr);
    if (!md) throw std::bad_alloc();
    ++lent_;
    return md;
  }
  void give_back(pcre2_match_data* md) noexcept {
    --lent_;
    if (pool_.size() < pool_.capacity()) {
      pool_.push_back(md);
    } else {
      pcre2_match_data_free(md);
    }
  }

 private:
  ThreadScratch() = default;
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* jit_stack_ = nullptr;
  std::vector<pcre2_match_data*> pool_;
  size_t lent_ = 0;  // blocks taken and not given back yet
};

// A thread's scratch has a destructor, which its first use registers with
// the C library: made at touch(), not in a search (see thread_data.h).
[[maybe_unused]] const bool g_scratch_prepared =
    thread_data::on_touch([]() noexcept { (void)ThreadScratch::get(); });

// A match data block lent by this thread's pool for one search or scan.
class MatchData {
 public:
  explicit MatchData(size_t pairs)
      : md_(ThreadScratch::get().take(static_cast<uint32_t>(pairs))), pairs_(pairs) {}
  ~MatchData() { ThreadScratch::get().give_back(md_); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;

  // Runs `code` on `subject` from byte `start`. The subject is already
  // checked for UTF-8, so PCRE2 need not check it again at every call (which
  // would make a scan quadratic).
  bool run(const pcre2_code* code, std::string_view subject, size_t start, uint32_t options) {
    static const char kEmpty[] = "";
    auto* ptr = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : kEmpty);
    pcre2_match_context* context = ThreadScratch::get().context();
    options |= PCRE2_NO_UTF_CHECK;
    int rc = pcre2_match(code, ptr, subject.size(), start, options, md_, context);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      // The interpreter keeps its backtracking state on the heap.
      rc = pcre2_match(code, ptr, subject.size(), start, options | PCRE2_NO_JIT, md_, context);
    }
    if (rc >= 0) {
      rc_ = rc == 0 ? static_cast<int>(pairs_) : rc;
      return true;
    }
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();  // the interpreter's backtracking state
    throw Error("regular expression match failed: " + pcre2_message(rc));
  }

  // Copies the offsets of the last match into `ovector` (pairs, npos for
  // groups that did not take part).
  void read(std::vector<size_t>& ovector) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md_);
    ovector.assign(ov, ov + 2 * pairs_);
    for (size_t i = 2 * static_cast<size_t>(rc_); i < ovector.size(); ++i) ovector[i] = Match::npos;
  }

 private:
  pcre2_match_data* md_;
  size_t pairs_;
  int rc_ = 0;
};

enum Mode { kSearch = 0, kMatch = 1, kFullMatch = 2 };

}  // namespace

struct Compiled {
  std::string pattern;
  Translation tr;
  uint32_t options = 0;
  CodePtr search;
  // Anchored forms, compiled on first use so each keeps its JIT code
  // (PCRE2 runs anchoring asked for at match time in the interpreter).
  mutable OnceGate once[2];
  mutable CodePtr anchored[2];

  CodePtr compile(uint32_t extra) const {
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    if (!cc) throw std::bad_alloc();
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(tr.pcre.data()), tr.pcre.size(),
                                     options | extra, &error, &offset, cc);
    pcre2_compile_context_free(cc);
    if (!code) {
      if (error == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();  // not the pattern's fault
      size_t position = offset < tr.origin.size() ? tr.origin[offset]
                                                  : count_code_points(pattern, 0, pattern.size());
      throw ValueError("invalid regular expression: " + pcre2_message(error) + " at position " +
                       std::to_string(position));
    }
    CodePtr owned(code);
    jit_compile(code);
    return owned;
  }

  const pcre2_code* code(int mode) const {
    if (mode == kSearch) return search.get();
    int i = mode - 1;
    if (!once[i].done() && once[i].begin()) {
      try {
        anchored[i] = compile(mode == kMatch ? PCRE2_ANCHORED : PCRE2_ANCHORED | PCRE2_ENDANCHORED);
      } catch (...) {
        once[i].abandon();
        throw;
      }
      once[i].finish();
    }
    return anchored[i].get();
  }
};

namespace {

void expand(const std::vector<TemplatePiece>& pieces, const Match& m, std::string& out) {
  for (const TemplatePiece& piece : pieces) {
    if (piece.group == TemplatePiece::kNoGroup) {
      out += piece.literal;
    } else {
      out += m.group(piece.group);
    }
  }
}

}  // namespace
}  // namespace detail

// ---------------------------------------------------------------- class form

namespace detail {
namespace {

std::atomic<ClassForm> g_class_form{ClassForm::kAuto};

// Whether the maximal runs `pattern` (a one-character class with "+")
// matches in `all` (every scalar value in order) are exactly the runs of
// code points that `has` holds for.
struct MatchDataDeleter {
  void operator()(pcre2_match_data* md) const { pcre2_match_data_free(md); }
};
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// A probe's pattern compiled and ready, with a match data block for one
// pair; null when PCRE2 refuses the pattern. Throws std::bad_alloc when
// memory runs out, which must not pass for an answer of the probe: the
// answer is kept for the life of the process.
CodePtr probe_code(const char* pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                             PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
  if (!code && error == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
  if (code) jit_compile(code.get());
  return code;
}

MatchDataPtr probe_match_data() {
  MatchDataPtr md(pcre2_match_data_create(1, nullptr));
  if (!md) throw std::bad_alloc();
  return md;
}

bool runs_equal(const char* pattern, const std::string& all, bool (*has)(char32_t) noexcept) {
  CodePtr code = probe_code(pattern);
  if (!code) return false;
  MatchDataPtr md_owner = probe_match_data();
  pcre2_match_data* md = md_owner.get();
  size_t pos = 0;     // byte offset checked up to
  bool same = true;
  auto expect = [&](size_t to, bool member) {
    while (same && pos < to) {
      char32_t c = utf8::decode(all, pos);
      same = has(c) == member;
    }
  };
  while (same && pos < all.size()) {
    int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(all.data()), all.size(), pos,
                         PCRE2_NO_UTF_CHECK, md, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    if (rc < 0) {
      same = false;
      break;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    expect(ov[0], false);
    expect(ov[1], true);
  }
  expect(all.size(), false);
  return same;
}

// Whether PCRE2's \b sits exactly at the edges of the host's word runs.
bool boundaries_equal(const std::string& all) {
  CodePtr code = probe_code("\\b");
  if (!code) return false;
  MatchDataPtr md_owner = probe_match_data();
  pcre2_match_data* md = md_owner.get();
  std::vector<size_t> found;
  for (size_t pos = 0; pos <= all.size();) {
    int rc = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(all.data()), all.size(), pos,
                         PCRE2_NO_UTF_CHECK, md, nullptr);
    if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
    if (rc < 0) break;
    const size_t at = pcre2_get_ovector_pointer(md)[0];
    found.push_back(at);
    if (at >= all.size()) break;
    pos = at + 1;
    while (pos < all.size() && utf8::is_continuation(static_cast<unsigned char>(all[pos]))) ++pos;
  }
  md_owner.reset();
  std::vector<size_t> expected;
  bool before = false;
  for (size_t pos = 0; pos <= all.size();) {
    size_t next = pos;
    const bool word = pos < all.size() && unicode::is_word(utf8::decode(all, next));
    if (word != before) expected.push_back(pos);
    before = word;
    if (pos == all.size()) break;
    pos = next;
  }
  return found == expected;
}

bool probe_native_classes() {
  std::string all;
  all.reserve(4 * 0x110000);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) utf8::append(all, c);
  }
  // Lone surrogates run as U+E000..U+E7FF (Subject), which the host's
  // tables already cover as the private-use characters they are.
  return runs_equal("\\w+", all, unicode::is_word) && runs_equal("\\d+", all, unicode::is_decimal) &&
         boundaries_equal(all);
}

}  // namespace
}  // namespace detail

bool native_classes_match_host() {
  // A probe over every code point: made on the first call that needs it
  // rather than at every import, by a maker a fork cannot leave half done.
  static constinit LazyValue<const bool> same;
  return same.get(&detail::probe_native_classes);
}

void set_class_form(ClassForm form) { detail::g_class_form.store(form, std::memory_order_relaxed); }

ClassForm class_form() {
  const ClassForm form = detail::g_class_form.load(std::memory_order_relaxed);
  if (form != ClassForm::kAuto) return form;
  return native_classes_match_host() ? ClassForm::kNative : ClassForm::kExplicit;
}

// ---------------------------------------------------------------- Subject

namespace detail {
namespace {

// The copy of `text` PCRE2 runs over when `text` holds a lone surrogate:
// each ED A0..BF xx (U+D800..U+DFFF) becomes EE 80..9F xx (U+E000..U+E7FF).
// Empty when `text` is valid UTF-8. Throws UnicodeError for any other bad
// byte.
std::string run_copy(std::string_view text) {
  if (utf8::is_valid(text)) return {};
  const size_t bad = utf8::find_invalid_text(text);
  if (bad != std::string_view::npos) utf8::throw_decode_error(text, bad);
  std::string out(text);
  for (size_t i = 0;;) {
    const size_t found = utf8::find_surrogate(std::string_view(out).substr(i));
    if (found == std::string_view::npos) break;
    i += found;
    out[i] = static_cast<char>(0xEE);
    out[i + 1] = static_cast<char>(static_cast<unsigned char>(out[i + 1]) - 0x20);
    i += 3;
  }
  return out;
}

}  // namespace
}  // namespace detail

Subject::Subject(std::string_view text) : text_(text), mapped_(detail::run_copy(text)) {}

// ---------------------------------------------------------------- Match

void Match::check_group(size_t g) const {
  if (g > group_count()) throw IndexError("no such group");
}

bool Match::matched(size_t g) const {
  check_group(g);
  return ovector_[2 * g] != npos;
}

std::string_view Match::group(size_t g) const {
  check_group(g);
  size_t s = ovector_[2 * g];
  if (s == npos) return {};
  return subject_.substr(s, ovector_[2 * g + 1] - s);
}

size_t Match::group_index(std::string_view name) const {
  for (const auto& [n, gid] : re_->tr.group_names) {
    if (n == name) return gid;
  }
  throw IndexError("no such group");
}

std::string_view Match::group(std::string_view name) const { return group(group_index(name)); }

std::vector<std::optional<std::string_view>> Match::groups() const {
  std::vector<std::optional<std::string_view>> out;
  out.reserve(group_count());
  for (size_t g = 1; g <= group_count(); ++g) {
    if (ovector_[2 * g] == npos) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(group(g));
    }
  }
  return out;
}

size_t Match::start_byte(size_t g) const {
  check_group(g);
  return ovector_[2 * g];
}

size_t Match::end_byte(size_t g) const {
  check_group(g);
  return ovector_[2 * g + 1];
}

size_t Match::code_point_at(size_t byte) const {
  if (byte >= cursor_byte_) {
    cursor_cp_ += detail::count_code_points(subject_, cursor_byte_, byte);
  } else {
    cursor_cp_ -= detail::count_code_points(subject_, byte, cursor_byte_);
  }
  cursor_byte_ = byte;
  return cursor_cp_;
}

size_t Match::start(size_t g) const {
  size_t b = start_byte(g);
  return b == npos ? npos : code_point_at(b);
}

size_t Match::end(size_t g) const {
  size_t b = end_byte(g);
  return b == npos ? npos : code_point_at(b);
}

std::string Match::expand(std::string_view tmpl) const {
  std::vector<detail::TemplatePiece> pieces =
      detail::parse_template(tmpl, group_count(), re_->tr.group_names);
  std::string out;
  detail::expand(pieces, *this, out);
  return out;
}

// ---------------------------------------------------------------- Regex

Regex::Regex(std::string_view pattern, int flags) {
  auto c = std::make_shared<detail::Compiled>();
  c->pattern = std::string(pattern);
  c->tr = detail::translate(pattern, flags, class_form() == ClassForm::kExplicit);
  c->options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_NO_UTF_CHECK;
  if (c->tr.flags & kIgnoreCase) c->options |= PCRE2_CASELESS;
  if (c->tr.flags & kMultiline) c->options |= PCRE2_MULTILINE;
  if (c->tr.flags & kDotAll) c->options |= PCRE2_DOTALL;
  if (c->tr.has_lookahead) c->options |= PCRE2_NO_START_OPTIMIZE;
  c->search = c->compile(0);
  re_ = std::move(c);
}

const std::string& Regex::pattern() const { return re_->pattern; }
int Regex::flags() const { return re_->tr.flags; }
size_t Regex::group_count() const { return re_->tr.group_count; }
const std::vector<std::pair<std::string, size_t>>& Regex::group_names() const {
  return re_->tr.group_names;
}
const std::string& Regex::pcre2_pattern() const { return re_->tr.pcre; }

std::optional<Match> Regex::match_at(const Subject& text, size_t pos, int mode) const {
  std::string_view s = text.text();
  pos = detail::checked_pos(s, pos);
  detail::MatchData md(group_count() + 1);
  if (!md.run(re_->code(mode), text.run_text(), pos, 0)) return std::nullopt;
  Match m;
  m.re_ = re_;
  m.subject_ = s;
  md.read(m.ovector_);
  return m;
}

std::optional<Match> Regex::search(const Subject& text, size_t pos) const {
  return match_at(text, pos, detail::kSearch);
}
std::optional<Match> Regex::search(std::string_view text, size_t pos) const {
  return match_at(Subject(text), pos, detail::kSearch);
}
std::optional<Match> Regex::match(const Subject& text, size_t pos) const {
  return match_at(text, pos, detail::kMatch);
}
std::optional<Match> Regex::match(std::string_view text, size_t pos) const {
  return match_at(Subject(text), pos, detail::kMatch);
}
std::optional<Match> Regex::fullmatch(const Subject& text, size_t pos) const {
  return match_at(text, pos, detail::kFullMatch);
}
std::optional<Match> Regex::fullmatch(std::string_view text, size_t pos) const {
  return match_at(Subject(text), pos, detail::kFullMatch);
}

// The matches of a scan, with the host's rules: after a match ending at e
// the next search starts at e; if that match was empty, a match found at e
// must not be empty too (sre's must_advance, PCRE2's NOTEMPTY_ATSTART), so
// the search may still find a longer alternative at e before moving on.
template <class Fn>
void Regex::scan(std::string_view text, size_t pos, size_t limit, Fn&& fn) const {
  const std::string copy = detail::run_copy(text);
  const std::string_view run = copy.empty() ? text : std::string_view(copy);
  pos = detail::checked_pos(text, pos);
  detail::MatchData md(group_count() + 1);
  Match m;
  m.re_ = re_;
  m.subject_ = text;
  const pcre2_code* code = re_->code(detail::kSearch);
  uint32_t options = 0;
  for (size_t n = 0; pos <= text.size() && (limit == 0 || n < limit); ++n) {
    if (!md.run(code, run, pos, options)) break;
    md.read(m.ovector_);
    size_t s = m.ovector_[0];
    size_t e = m.ovector_[1];
    if (!fn(m)) break;
    options = e == s ? PCRE2_NOTEMPTY_ATSTART : 0;
    pos = e;
  }
}

void Regex::for_each_match(std::string_view text, const std::function<bool(const Match&)>& fn,
                           size_t pos) const {
  scan(text, pos, 0, fn);
}

std::vector<Match> Regex::finditer(std::string_view text, size_t pos) const {
  std::vector<Match> out;
  size_t cursor_byte = 0;
  size_t cursor_cp = 0;
  scan(text, pos, 0, [&](const Match& m) {
    // Each match starts its code-point cursor at its own start, counted on
    // from the previous one: linear over the whole scan.
    size_t s = m.ovector_[0];
    cursor_cp += detail::count_code_points(text, cursor_byte, s);
    cursor_byte = s;
    out.push_back(m);
    out.back().cursor_byte_ = cursor_byte;
    out.back().cursor_cp_ = cursor_cp;
    return true;
  });
  return out;
}

std::vector<std::string_view> Regex::findall(std::string_view text, size_t pos) const {
  if (group_count() > 1) {
    throw ValueError("findall: the pattern has " + std::to_string(group_count()) +
                     " groups; use findall_groups");
  }
  std::vector<std::string_view> out;
  size_t g = group_count();
  scan(text, pos, 0, [&](const Match& m) {
    out.push_back(m.group(g));
    return true;
  });
  return out;
}

std::vector<std::vector<std::string_view>> Regex::findall_groups(std::string_view text, size_t pos) const {
  std::vector<std::vector<std::string_view>> out;
  size_t n = group_count();
  scan(text, pos, 0, [&](const Match& m) {
    std::vector<std::string_view> row;
    if (n == 0) {
      row.push_back(m.group(0));
    } else {
      row.reserve(n);
      for (size_t g = 1; g <= n; ++g) row.push_back(m.group(g));
    }
    out.push_back(std::move(row));
    return true;
  });
  return out;
}

std::pair<std::string, size_t> Regex::subn(std::string_view repl, std::string_view text, size_t count) const {
  std::vector<detail::TemplatePiece> pieces = detail::parse_template(repl, group_count(), group_names());
  std::string out;
  size_t last = 0;
  size_t n = 0;
  scan(text, 0, count, [&](const Match& m) {
    out.append(text.substr(last, m.ovector_[0] - last));
    detail::expand(pieces, m, out);
    last = m.ovector_[1];
    ++n;
    return true;
  });
  out.append(text.substr(last));
  return {std::move(out), n};
}

std::string Regex::sub(std::string_view repl, std::string_view text, size_t count) const {
  return subn(repl, text, count).first;
}

std::string Regex::sub_fn(const std::function<std::string(const Match&)>& fn, std::string_view text,
                          size_t count) const {
  std::string out;
  size_t last = 0;
  scan(text, 0, count, [&](const Match& m) {
    out.append(text.substr(last, m.ovector_[0] - last));
    out += fn(m);
    last = m.ovector_[1];
    return true;
  });
  out.append(text.substr(last));
  return out;
}

std::vector<std::optional<std::string_view>> Regex::split(std::string_view text, size_t maxsplit) const {
  std::vector<std::optional<std::string_view>> out;
  size_t last = 0;
  size_t n = group_count();
  scan(text, 0, maxsplit, [&](const Match& m) {
    out.emplace_back(text.substr(last, m.ovector_[0] - last));
    for (size_t g = 1; g <= n; ++g) {
      if (m.ovector_[2 * g] == Match::npos) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(m.group(g));
      }
    }
    last = m.ovector_[1];
    return true;
  });
  out.emplace_back(text.substr(last));
  return out;
}

// ---------------------------------------------------------------- helpers

std::string escape(std::string_view text) {
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

size_t byte_offset(std::string_view text, size_t index) { return pystr::byte_offset(text, index); }

}  // namespace quarrin::regex
