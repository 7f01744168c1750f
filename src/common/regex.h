// Regular expressions with the host's `re` semantics, over PCRE2 (8-bit,
// UTF, UCP, JIT).
//
// Patterns are written in Python's syntax and match what `re.compile` with
// the same pattern and flags matches in a str; invalid patterns are refused
// with Python's message and position. Text is UTF-8; positions given to and
// taken from the API are byte offsets, and a Match also gives code-point
// positions as Python reports them.
//
// Where the host's `re` changed between CPython versions (group numbers
// read with int() in 3.11 only, the 't' flag gone in 3.13) and in the
// Unicode sets of \w \d \b, the engine follows the interpreter that loaded
// it (host_profile.h, and the Unicode tables built from its unicodedata).
//
// Not supported (refused with a ValueError): `\N{name}` escapes, re.ASCII
// and `(?a)`, repeat counts above 65535, look-behinds PCRE2 cannot run
// (longer than 65535 characters).
//
// Known differences from the host, all in corners the engine's patterns
// avoid (the tests keep everything else equal on random patterns):
//   - A bounded repeat ({m,n}) of a group that can match the empty string:
//     Python stops repeating after an empty iteration, PCRE2 does not, so
//     `(?:^|.){0,2}` or `(a*?){0,2}$` can match or capture differently.
//   - A capture inside a repeated group may, in Python, keep the text of an
//     iteration that was backtracked away (`(?:(a*)| )+?` on " " gives ""
//     for group 1); here such a group reports its last kept value or none.
//   - A case-insensitive back reference compares by PCRE2's case folding
//     (Python compares lower-case forms, so "İ" matches a group holding "i"
//     only in Python).
//   - A lone surrogate, in the text or the pattern, is matched as the
//     private-use character 0x800 above it (see Subject), so U+E000..U+E7FF
//     and the surrogates match each other.
//
// Typical use, with the compiled pattern made on first use and kept (a
// LazyValue, which a fork on another thread cannot leave half made):
//
//   const regex::Regex& call_pattern() {
//     static constinit LazyValue<const regex::Regex> re;
//     return re.get([] { return regex::Regex(R"((\w+)\s*\()"); });
//   }
//   for (const regex::Match& m : call_pattern().finditer(text)) use(m.group(1));
//
// Thread safety: a Regex is immutable after construction; any number of
// threads may call its const methods at once. Scratch space (PCRE2 match
// data, JIT stack) is per thread. A Match is a value; one Match object must
// not be read from two threads at once (it caches a code-point cursor).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarrin::regex {

// Flags, with Python's values so a host int passes through unchanged.
inline constexpr int kIgnoreCase = 2;  // re.I
inline constexpr int kMultiline = 8;   // re.M
inline constexpr int kDotAll = 16;     // re.S
inline constexpr int kUnicode = 32;    // re.U: always on for str patterns
inline constexpr int kVerbose = 64;    // re.X

namespace detail {
struct Compiled;
}

// UTF-8 text checked once, for many single searches over it (each
// string_view overload of search/match/fullmatch checks its text in full).
// Borrows the text: it must outlive the Subject and the Matches found in it.
// Text holding a lone surrogate (its three-byte form, utf8.h) is matched as
// the host matches it: PCRE2 runs over a copy in which each surrogate stands
// as the private-use character 0x800 above it (the same length, so every
// offset holds; like a surrogate it is no word, digit, space or cased
// letter), while matches view the text itself.
class Subject {
 public:
  // Throws UnicodeError (a ValueError) if `text` is not valid UTF-8.
  explicit Subject(std::string_view text);
  std::string_view text() const { return text_; }
  // What PCRE2 runs over: the text, or its copy when it holds a surrogate.
  std::string_view run_text() const { return mapped_.empty() ? text_ : std::string_view(mapped_); }

 private:
  std::string_view text_;
  std::string mapped_;
};

// One match. Borrows the subject text (group() views point into it) and
// shares the pattern.
class Match {
 public:
  static constexpr size_t npos = std::string_view::npos;

  // The subject the match was found in.
  std::string_view string() const { return subject_; }
  // Number of capture groups of the pattern (not counting group 0).
  size_t group_count() const { return ovector_.size() / 2 - 1; }

  // Whether group `g` took part in the match. Throws IndexError
  // "no such group" for a group the pattern lacks.
  bool matched(size_t g = 0) const;
  // The text of group `g`; empty when it did not take part (Python gives
  // None: use matched()). Throws IndexError "no such group".
  std::string_view group(size_t g = 0) const;
  std::string_view group(std::string_view name) const;
  // The number of a named group. Throws IndexError "no such group".
  size_t group_index(std::string_view name) const;
  // Groups 1..n, nullopt for those that did not take part (m.groups()).
  std::vector<std::optional<std::string_view>> groups() const;

  // Byte offsets of group `g` in the subject; npos when it did not take part.
  size_t start_byte(size_t g = 0) const;
  size_t end_byte(size_t g = 0) const;
  std::pair<size_t, size_t> span_bytes(size_t g = 0) const { return {start_byte(g), end_byte(g)}; }

  // Code-point offsets (as Python's m.start(g), m.end(g), m.span(g)); npos
  // when the group did not take part. Counted from a cursor that moves with
  // each call, so walking the matches of a scan forward costs linear time.
  size_t start(size_t g = 0) const;
  size_t end(size_t g = 0) const;
  std::pair<size_t, size_t> span(size_t g = 0) const { return {start(g), end(g)}; }

  // m.expand(template): the template with group references filled in.
  // Throws as Regex::sub does for a bad template.
  std::string expand(std::string_view tmpl) const;

 private:
  friend class Regex;
  Match() = default;
  size_t code_point_at(size_t byte) const;
  void check_group(size_t g) const;

  std::shared_ptr<const detail::Compiled> re_;
  std::string_view subject_;
  std::vector<size_t> ovector_;  // byte offset pairs, npos when unset
  mutable size_t cursor_byte_ = 0;
  mutable size_t cursor_cp_ = 0;
};

// A compiled pattern. Cheap to copy (copies share the compiled code); a
// moved-from Regex may only be assigned to or destroyed.
//
// Every method that takes a text throws UnicodeError (a ValueError) if it is
// not valid UTF-8, and ValueError if `pos` is not at a code-point boundary;
// a `pos` past the end is taken as the end. Scanning methods (finditer,
// for_each_match, findall, sub, split) check the text once per call. A
// match that PCRE2 cannot finish (resource limits) throws Error.
class Regex {
 public:
  // Compiles a Python-syntax pattern with Python's flag values (kIgnoreCase,
  // kMultiline, kDotAll, kVerbose, kUnicode). Throws ValueError
  // "invalid regular expression: <message> at position N" for an invalid
  // pattern, and ValueError for unsupported flags (re.ASCII, re.LOCALE...).
  explicit Regex(std::string_view pattern, int flags = 0);

  // The pattern as given.
  const std::string& pattern() const;
  // The flags as Python's pattern.flags: argument plus global inline flags
  // plus kUnicode.
  int flags() const;
  // Number of capture groups.
  size_t group_count() const;
  // Named groups in definition order, as pattern.groupindex: (name, number).
  const std::vector<std::pair<std::string, size_t>>& group_names() const;
  // The PCRE2 pattern this compiles to (for diagnostics and tests).
  const std::string& pcre2_pattern() const;

  // re.search: the first match starting at or after byte `pos`.
  std::optional<Match> search(std::string_view text, size_t pos = 0) const;
  std::optional<Match> search(const Subject& text, size_t pos = 0) const;
  // re.match: a match starting exactly at `pos`.
  std::optional<Match> match(std::string_view text, size_t pos = 0) const;
  std::optional<Match> match(const Subject& text, size_t pos = 0) const;
  // re.fullmatch: a match from `pos` to the end of the text.
  std::optional<Match> fullmatch(std::string_view text, size_t pos = 0) const;
  std::optional<Match> fullmatch(const Subject& text, size_t pos = 0) const;

  // re.finditer: calls `fn` for each match in order, with Python's rules for
  // empty matches (an empty match may follow a non-empty one at the same
  // position; after an empty match the next starts later or is non-empty).
  // Stops early when `fn` returns false. The Match passed is reused between
  // calls: copy it to keep it.
  void for_each_match(std::string_view text, const std::function<bool(const Match&)>& fn,
                      size_t pos = 0) const;
  // re.finditer, collected.
  std::vector<Match> finditer(std::string_view text, size_t pos = 0) const;
  // re.findall for a pattern with at most one group: the whole matches, or
  // the group's text ("" where it did not take part). Throws ValueError for
  // a pattern with several groups (use findall_groups).
  std::vector<std::string_view> findall(std::string_view text, size_t pos = 0) const;
  // re.findall for any pattern: for each match, groups 1..n ("" where a
  // group did not take part), or the whole match alone if there are none.
  std::vector<std::vector<std::string_view>> findall_groups(std::string_view text, size_t pos = 0) const;

  // re.sub: replaces the first `count` matches (all when 0) by the Python
  // template `repl` (\1, \g<1>, \g<name>, \n, \\; a group that did not take
  // part gives ""). Throws ValueError "invalid replacement template: ..." or
  // IndexError "unknown group name 'x'" for a bad template.
  std::string sub(std::string_view repl, std::string_view text, size_t count = 0) const;
  // re.subn: the result and the number of replacements made.
  std::pair<std::string, size_t> subn(std::string_view repl, std::string_view text, size_t count = 0) const;
  // re.sub with a function: each match is replaced by fn(match).
  std::string sub_fn(const std::function<std::string(const Match&)>& fn, std::string_view text,
                     size_t count = 0) const;
  // re.split: the pieces between matches, with each match's groups (nullopt
  // where a group did not take part) between them; at most `maxsplit`
  // splits when non-zero.
  std::vector<std::optional<std::string_view>> split(std::string_view text, size_t maxsplit = 0) const;

 private:
  template <class Fn>
  void scan(std::string_view text, size_t pos, size_t limit, Fn&& fn) const;
  std::optional<Match> match_at(const Subject& text, size_t pos, int mode) const;

  std::shared_ptr<const detail::Compiled> re_;
};

// How patterns write the category escapes \w \W \d \D and the word
// boundaries \b \B (regex_translate.h): PCRE2's own, or explicit classes of
// the engine's Unicode tables (the host's unicodedata), with look-arounds
// for \b and \B. Both match as the host does where they are used; the
// native form runs faster, and is right only where PCRE2's Unicode tables
// give the host's sets.
enum class ClassForm { kAuto, kNative, kExplicit };

// Whether PCRE2's own \w, \d and \b (UTF, UCP) give the host's sets on
// every code point. Probed once per process, at the first call (a few
// milliseconds); thread-safe.
bool native_classes_match_host();

// Sets the form for patterns compiled from now on; patterns already
// compiled keep theirs. kAuto (the default) is kNative when
// native_classes_match_host(), else kExplicit. For tests and benchmarks:
// kNative where the probe says no makes matching differ from the host.
// Thread-safe.
void set_class_form(ClassForm form);

// The form a pattern compiled now gets: kNative or kExplicit.
ClassForm class_form();

// re.escape: `text` with every character that is special in a pattern
// preceded by a backslash.
std::string escape(std::string_view text);

// The byte offset of code point `index` in UTF-8 `text` (its size when
// `index` is past the end). Does not check the text.
size_t byte_offset(std::string_view text, size_t index);

}  // namespace quarrin::regex
