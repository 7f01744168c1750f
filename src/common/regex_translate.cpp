/*
 * Translates a regular expression in Python's syntax into PCRE2 pattern text, checking it by
 * Python's rules on the way. translate() refuses unsupported flags and malformed UTF-8, then hands
 * the code points to a Parser that runs once. Parsing is recursive descent without a syntax tree:
 * parse_sub splits alternatives, parse_seq reads the items of one, and groups call back into
 * parse_sub. Output is written as the pattern is read, with a source position for each byte, while
 * the widths passed back up let look-behinds be checked. Character classes are first gathered as
 * code point ranges and then written by class_text. Errors that depend on the whole pattern wait
 * until run() has reached its end.
 */
#include "common/regex_translate.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/errors.h"
#include "common/host_profile.h"
#include "common/lazy_value.h"
#include "common/regex_syntax.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace quarrin::regex::detail {
namespace {

constexpr char kPatternError[] = "invalid regular expression";

[[noreturn]] void fail(const std::string& message, size_t position) {
  syntax_error(kPatternError, message, position);
}

// Widths saturate here instead of wrapping round; as an upper width it also stands for
// "unbounded".
constexpr uint64_t kMaxWidth = UINT64_MAX;
constexpr uint64_t kInfinite = 4294967295ULL;  // Python's MAXREPEAT: no upper bound
constexpr uint64_t kPcreRepeatLimit = 65535;    // PCRE2's largest {m,n} count

// Python's str.isspace: the code points `\s` stands for.
constexpr std::array<std::pair<char32_t, char32_t>, 10> kSpace = {{
    {0x09, 0x0D}, {0x1C, 0x20}, {0x85, 0x85}, {0xA0, 0xA0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
}};

// Letters Python's IGNORECASE treats as one (lower-case forms plus its
// table of extra equivalences) where PCRE2's Unicode case folding keeps them
// apart. Found by comparing both on every cased code point; every other
// cased letter folds the same way in both.
constexpr std::array<std::array<char32_t, 4>, 4> kCaseFamilies = {{
    {0x49, 0x69, 0x130, 0x131},  // I i İ ı
    {0x390, 0x1FD3, 0, 0},       // ΐ ΐ
    {0x3B0, 0x1FE3, 0, 0},       // ΰ ΰ
    {0xFB05, 0xFB06, 0, 0},      // ﬅ ﬆ
}};

// Declared ahead of its definition because class_body below needs it.
std::string hex_escape(char32_t c);

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// The code points, surrogates included, whose property `has` holds, as
// sorted disjoint ranges.
Ranges ranges_where(bool (*has)(char32_t) noexcept) {
  // The loop tests all 0x110000 code points, which is why category_ranges keeps the result. A code
  // point directly after the last range extends it, so neighbouring ranges always have a gap
  // between them.
  Ranges out;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (!has(c)) continue;
    if (!out.empty() && out.back().second + 1 == c) {
      out.back().second = c;
    } else {
      out.emplace_back(c, c);
    }
  }
  return out;
}

// Needs sorted, disjoint input. `next` is the first code point not yet covered: {0x30-0x39} gives
// {0-0x2F} and {0x3A-0x10FFFF}. An input range that ends at 0x10FFFF leaves `next` at 0x110000, so
// no tail is added.
Ranges complement(const Ranges& in) {
  Ranges out;
  char32_t next = 0;
  for (const auto& [lo, hi] : in) {
    if (lo > next) out.emplace_back(next, lo - 1);
    next = hi + 1;
  }
  if (next <= 0x10FFFF) out.emplace_back(next, 0x10FFFF);
  return out;
}

// The sets of \w, \W, \d and \D from the engine's tables (the host's
// unicodedata): built once, on the first explicit translation.
const Ranges& category_ranges(char category) {
  // Each set has its own lazy value, so building \W may call back for \w, and \D for \d, without
  // re-entering the value under construction.
  static constinit LazyValue<const Ranges> word;
  static constinit LazyValue<const Ranges> non_word;
  static constinit LazyValue<const Ranges> decimal;
  static constinit LazyValue<const Ranges> non_decimal;
  switch (category) {
    case 'w': return word.get([] { return ranges_where(unicode::is_word); });
    case 'W': return non_word.get([] { return complement(category_ranges('w')); });
    case 'd': return decimal.get([] { return ranges_where(unicode::is_decimal); });
    // Any category other than w, W and d lands here, so callers must sort out \s and \S first, as
    // class_text does.
    default: return non_decimal.get([] { return complement(category_ranges('d')); });
  }
}

// `ranges` with, for the surrogates it holds, the private-use characters
// the text's lone surrogates run as (regex.h).
Ranges add_surrogate_stand_ins(Ranges ranges) {
  // `n` is fixed before the loop so that appended ranges are not visited again, and `a` and `b`
  // are copies because emplace_back may move the storage. A range 0xD7F0-0xD805 gains
  // 0xE000-0xE005. The result is no longer sorted; class_body sees to that.
  for (size_t i = 0, n = ranges.size(); i < n; ++i) {
    const char32_t a = std::max<char32_t>(ranges[i].first, 0xD800);
    const char32_t b = std::min<char32_t>(ranges[i].second, 0xDFFF);
    if (a <= b) ranges.emplace_back(a + 0x800, b + 0x800);
  }
  return ranges;
}

// The name of the group that defines the explicit word class for \b, \B.
constexpr char kWordGroup[] = "w";

// The members of a PCRE2 class for `ranges`: sorted, merged, and without
// surrogates (which PCRE2's UTF never takes).
std::string class_body(Ranges ranges) {
  std::sort(ranges.begin(), ranges.end());
  Ranges merged;
  for (auto [lo, hi] : ranges) {
    // Touching ranges are joined as well as overlapping ones: 0x30-0x39 followed by 0x3A-0x40
    // becomes 0x30-0x40. The maximum matters when the later range lies wholly inside the earlier
    // one.
    if (!merged.empty() && lo <= merged.back().second + 1) {
      merged.back().second = std::max(merged.back().second, hi);
    } else {
      merged.emplace_back(lo, hi);
    }
  }
  std::string body;
  for (auto [lo, hi] : merged) {
    // Cuts the surrogates out by splitting at them. 0xD000-0xE005 becomes 0xD000-0xD7FF and
    // 0xE000-0xE005; a range on one side leaves the other part with a > b, which the loop skips,
    // and a range of surrogates alone leaves nothing.
    std::array<std::pair<char32_t, char32_t>, 2> parts{{{lo, std::min<char32_t>(hi, 0xD7FF)},
                                                        {std::max<char32_t>(lo, 0xE000), hi}}};
    for (auto [a, b] : parts) {
      if (a > b) continue;
      body += hex_escape(a);
      if (b != a) {
        body += '-';
        body += hex_escape(b);
      }
    }
  }
  return body;
}

constexpr char kNeverMatches[] = "[^\\x{0}-\\x{10ffff}]";
constexpr char kAnyChar[] = "[\\x{0}-\\x{10ffff}]";

// ASCII white space that verbose mode drops from the pattern; a much smaller set than kSpace,
// which is what \s matches in the text.
bool is_verbose_space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_special(char32_t c) {
  // Characters parse_seq cannot copy as plain literals. "]" and "}" are absent because outside a
  // class or a count they stand for themselves.
  switch (c) {
    case '.': case '\\': case '[': case '{': case '(': case ')': case '*':
    case '+': case '?': case '^': case '$': case '|':
      return true;
    default:
      return false;
  }
}

// Zero means "not a flag letter", and the parser relies on that to tell flags from other text.
// Whether "t" counts as one depends on the host, so the same pattern may give a different error
// there.
int flag_value(char32_t c) {
  switch (c) {
    case 'i': return kFlagIgnoreCase;
    case 'L': return kFlagLocale;
    case 'm': return kFlagMultiline;
    case 's': return kFlagDotAll;
    case 'x': return kFlagVerbose;
    case 'a': return kFlagAscii;
    case 't': return host::host_profile().regex_template_flag ? kFlagTemplate : 0;
    case 'u': return kFlagUnicode;
    default: return 0;
  }
}
// Flags that choose the character type; parse_flags refuses to turn them off in a group.
constexpr int kTypeFlags = kFlagAscii | kFlagLocale | kFlagUnicode;
// Flags a scoped group may neither turn on nor off.
constexpr int kGlobalOnlyFlags = kFlagDebug | kFlagTemplate;

std::string hex_escape(char32_t c) {
  static const char kDigits[] = "0123456789abcdef";
  // Digits are taken from the low end and put in front: 0x1F yields "f", then "1f". The do-while
  // makes sure that code point 0 still gets one digit, "\x{0}".
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[c & 0xF]);
    c >>= 4;
  } while (c);
  return "\\x{" + digits + "}";
}

// A literal outside a class, written so PCRE2 cannot read it as syntax.
std::string literal_text(char32_t c) {
  // Letters and digits must stay bare, since a backslash would give them a meaning ("\d"). Other
  // printable ASCII is the reverse: PCRE2 takes a backslash before it as a plain literal. Space,
  // controls and non-ASCII go out as hex.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_') {
    return std::string(1, static_cast<char>(c));
  }
  if (c > 0x20 && c < 0x7F) return std::string{'\\', static_cast<char>(c)};
  return hex_escape(c);
}

// Compares with kMaxWidth - b, which cannot wrap, rather than testing a + b after the fact.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > kMaxWidth - b ? kMaxWidth : a + b; }
uint64_t sat_mul(uint64_t a, uint64_t b) {
  // Besides being the right product, the zero case keeps the division below from dividing by zero.
  if (a == 0 || b == 0) return 0;
  return a > kMaxWidth / b ? kMaxWidth : a * b;
}

// The fewest and the most characters an item can match. A look-behind is accepted when the two are
// equal.
struct Width {
  uint64_t lo = 0;
  uint64_t hi = 0;
};
Width operator+(Width a, Width b) { return {sat_add(a.lo, b.lo), sat_add(a.hi, b.hi)}; }

// Flags turned on and off by the scoped flag groups around a point.
struct Scope {
  int add = 0;
  int del = 0;
  // The inner group wins over the outer one. Within "(?i:", a "(?-i:" clears i from `add` and sets
  // it in `del`. The two masks stay disjoint because parse_flags refuses a flag that is both on
  // and off.
  Scope inner(int a, int d) const { return {(add & ~d) | a, (del & ~a) | d}; }
  // `del` is applied last, so "(?-i:...)" also switches off a flag that was set globally.
  int effective(int global) const { return (global | add) & ~del; }
};

// The kind of the last item of a sequence, for Python's quantifier checks.
enum class Kind { kNone, kAt, kRepeat, kOther };

// A member of a character class: one code point, a range, or a category
// escape (d, D, s, S, w, W).
struct ClassItem {
  // A literal carries its code point in both `lo` and `hi`, so class_text can treat literals and
  // ranges alike. For a category only `category` counts.
  enum { kLiteral, kRange, kCategory } kind;
  char32_t lo = 0;
  char32_t hi = 0;
  char category = 0;
};

// Reads tokens from src_ and appends to out_ in a single pass. Global flags are accepted only
// before the first item, so flags_ is final by the time a literal or class is written and
// caseless() can be trusted at that point.
class Parser {
 public:
  Parser(const std::u32string& pattern, int flags, bool explicit_classes)
      : pattern_(pattern), src_(pattern_, kPatternError), flags_(flags), explicit_(explicit_classes) {
    // With this entry in place, widths_.size() is the number the next group will get, and group
    // numbers index the vector directly.
    widths_.emplace_back(Width{});  // group 0
  }

  // Call once per Parser: it moves the output out of the members. Returning from parse_sub with a
  // token left over means a ")" that no group opened, as parse_sub stops only there or at the end.
  Translation run() {
    parse_sub((flags_ & kFlagVerbose) != 0, 0, Scope{});
    if (!src_.next().none) src_.error("unbalanced parenthesis");
    // A conditional may refer to a group that opens later, as in "(?(1)a|b)(c)", so the number can
    // be checked only now that all groups are counted.
    for (const auto& [gid, pos] : groupref_pos_) {
      if (gid >= widths_.size()) fail("invalid group reference " + std::to_string(gid), pos);
    }
    // Reported after the group references: "(?<=a*)(?(5)b)" fails with the invalid reference to
    // group 5, not with the look-behind.
    if (deferred_) fail(deferred_->second, deferred_->first);
    // Set by boundary_text. The name cannot clash with one in the pattern, because named groups
    // are written as plain "(" and their names are kept in names_. "(?-i:" stops a caseless
    // pattern from widening the word set.
    if (calls_word_) {
      // Never entered in place; PCRE2 gives it the capture number after
      // the pattern's own groups, so theirs are unchanged.
      put(std::string("(?(DEFINE)(?<") + kWordGroup + ">(?-i:[" +
              class_body(add_surrogate_stand_ins(category_ranges('w'))) + "])))",
          pattern_.size());
    }
    Translation t;
    t.pcre = std::move(out_);
    t.origin = std::move(origin_);
    // Leaves out group 0, and also the added word group, which never enters widths_.
    t.group_count = widths_.size() - 1;
    for (const auto& [name, gid] : names_) t.group_names.emplace_back(utf8::from_code_points(name), gid);
    t.flags = flags_ | kFlagUnicode;
    t.has_lookahead = has_lookahead_;
    return t;
  }

 private:
  // All output must go through here: origin_ gets one entry per byte of out_, so the two stay
  // equally long and an offset in the PCRE2 pattern can be traced back to `pos`.
  void put(std::string_view text, size_t pos) {
    out_ += text;
    origin_.insert(origin_.end(), text.size(), static_cast<uint32_t>(pos));
  }

  bool caseless(Scope scope) const { return (scope.effective(flags_) & kFlagIgnoreCase) != 0; }

  // True once the group's ")" has been read. An open group has an empty entry, and a group not yet
  // seen has none.
  bool closed(size_t gid) const { return gid < widths_.size() && widths_[gid].has_value(); }

  std::optional<size_t> find_name(const std::u32string& name) const {
    for (const auto& [n, gid] : names_) {
      if (n == name) return gid;
    }
    return std::nullopt;
  }

  // `offset` covers what was read after the name, such as its closing ">" or ")", so that the
  // error points at the start of the name.
  void check_group_name(const std::u32string& name, size_t offset) const {
    if (!is_identifier(name)) {
      src_.error("bad character in group name " + quoted(name), name.size() + offset);
    }
  }

  // Inside a look-behind, references may go only to groups finished before the outermost one
  // began. In "(a)(?<=(b)\2)" the limit is 2 on entry, so \1 would pass and \2 is refused. Outside
  // look-behinds this does nothing.
  void check_lookbehind_group(size_t gid) const {
    if (!lookbehind_groups_) return;
    if (!closed(gid)) src_.error("cannot refer to an open group");
    if (gid >= *lookbehind_groups_) {
      src_.error("cannot refer to group defined in the same lookbehind subpattern");
    }
  }

  // An alternation: seq|seq|...
  Width parse_sub(bool verbose, int nested, Scope scope) {
    // Starting values that the first branch always replaces, since the loop runs at least once.
    // "a|bcd" ends as {1, 3}.
    Width total{kMaxWidth, 0};
    bool first_branch = true;
    while (true) {
      // Only the first top-level branch is passed `first`, which is what parse_group asks for
      // before it accepts global flags.
      Width w = parse_seq(verbose, nested + 1, nested == 0 && first_branch, scope);
      total.lo = std::min(total.lo, w.lo);
      total.hi = std::max(total.hi, w.hi);
      first_branch = false;
      if (!src_.next().is('|')) break;
      put("|", src_.tell());
      src_.get();
      // parse_seq got `verbose` by value, so a leading "(?x)" changed only its copy. Reading
      // flags_ again carries the setting over to the remaining top-level branches.
      if (nested == 0) verbose = (flags_ & kFlagVerbose) != 0;
    }
    return total;
  }

  // A sequence of items up to "|", ")" or the end.
  Width parse_seq(bool verbose, int nested, bool first, Scope scope) {
    // `total` leaves out the latest item, whose width waits in `last_width` so that a quantifier
    // can still scale it. For "ab{2,3}", `total` is 1 when the count is read, `last_width` becomes
    // {2, 3}, and the result is {3, 4}.
    Width total;
    Width last_width;
    Kind last = Kind::kNone;
    auto add_item = [&](Kind kind, Width w) {
      total = total + last_width;
      last_width = w;
      last = kind;
    };

    while (true) {
      const Tok& peek = src_.next();
      if (peek.none || peek.is('|') || peek.is(')')) break;
      size_t here = src_.tell();
      Tok tok = src_.get();

      if (verbose) {
        // Skipped text leaves `last` alone, so in verbose mode "a +" still repeats the "a". Spaces
        // inside a class are kept, because parse_class reads its own tokens.
        if (!tok.esc && is_verbose_space(tok.ch)) continue;
        if (tok.is('#')) {
          while (true) {
            Tok c = src_.get();
            if (c.none || c.is('\n')) break;
          }
          continue;
        }
      }

      if (tok.esc) {
        auto [kind, w] = parse_escape(tok, here, scope);
        add_item(kind, w);
      } else if (!is_special(tok.ch)) {
        put_literal(tok.ch, here, scope);
        add_item(Kind::kOther, {1, 1});
      } else if (tok.ch == '[') {
        parse_class(here, scope);
        add_item(Kind::kOther, {1, 1});
      } else if (tok.ch == '*' || tok.ch == '+' || tok.ch == '?' || tok.ch == '{') {
        // Just past the quantifier's first character: the place to go back to if a "{" turns out
        // to be a literal, and the base for error offsets, where "+ 1" takes in that first
        // character.
        size_t after = src_.tell();
        uint64_t min = 0;
        uint64_t max = kInfinite;
        if (tok.ch == '?') {
          max = 1;
        } else if (tok.ch == '+') {
          min = 1;
        } else if (tok.ch == '{') {
          // "{}" is literal text. Without this test both bounds would be empty below and "x{}"
          // would be read as zero or more.
          if (src_.next().is('}')) {
            put_literal('{', here, scope);
            add_item(Kind::kOther, {1, 1});
            continue;
          }
          std::u32string lo = src_.getwhile(SIZE_MAX, is_digit);
          std::u32string hi;
          // A missing bound keeps its default: "{,5}" means 0 to 5 and "{2,}" has no upper limit.
          // Without a comma both bounds are the same number.
          if (src_.match(',')) {
            hi = src_.getwhile(SIZE_MAX, is_digit);
          } else {
            hi = lo;
          }
          // Not a count after all, as in "x{a}": the brace is written as a literal and reading
          // resumes right after it, so the characters scanned so far are parsed again as ordinary
          // items.
          if (!src_.match('}')) {
            put_literal('{', here, scope);
            add_item(Kind::kOther, {1, 1});
            src_.seek(after);
            continue;
          }
          if (!lo.empty()) min = repeat_count(lo, here);
          if (!hi.empty()) {
            max = repeat_count(hi, here);
            if (max < min) src_.error("min repeat greater than max repeat", src_.tell() - after);
          }
        }
        // Nothing precedes the quantifier, or only an anchor or boundary such as "^" or "\b",
        // which Python does not let a pattern repeat.
        if (last == Kind::kNone || last == Kind::kAt) {
          src_.error("nothing to repeat", src_.tell() - after + 1);
        }
        // Refuses "a**". The lazy and possessive marks in "a*?" and "a*+" do not come here, as
        // they are taken together with their quantifier below.
        if (last == Kind::kRepeat) src_.error("multiple repeat", src_.tell() - after + 1);
        put(quantifier_text(min, max), here);
        if (src_.match('?')) {
          put("?", src_.tell() - 1);
        } else if (src_.match('+')) {
          put("+", src_.tell() - 1);
        }
        // An item that can match something, repeated without limit, becomes unbounded, while an
        // empty one stays at width 0 however often it repeats. "(?:ab){2,}" gives {4, kMaxWidth}.
        last_width = {sat_mul(last_width.lo, min),
                      max == kInfinite && last_width.hi ? kMaxWidth : sat_mul(last_width.hi, max)};
        last = Kind::kRepeat;
      } else if (tok.ch == '.') {
        // What ".", "^" and "$" match under the s and m flags is left to PCRE2: global flags
        // travel in Translation::flags, and scoped ones in the letters of the group.
        put(".", here);
        add_item(Kind::kOther, {1, 1});
      } else if (tok.ch == '^' || tok.ch == '$') {
        put(tok.ch == '^' ? "^" : "$", here);
        add_item(Kind::kAt, {0, 0});
      } else if (tok.ch == '(') {
        if (!parse_group(here, verbose, nested, first, last == Kind::kNone, scope, add_item)) continue;
      }
    }
    return total + last_width;
  }

  // A "(" construct. Returns false when it added no item (comments and
  // global flags); `verbose` changes when global flags turn it on.
  template <class AddItem>
  bool parse_group(size_t start, bool& verbose, int nested, bool first, bool seq_empty, Scope scope,
                   AddItem& add_item) {
    // The branches below either finish the construct themselves and return, or adjust these
    // variables for the common tail, which writes `open`, parses the body and closes the group.
    bool capture = true;
    std::u32string name;
    bool named = false;
    int add = 0;
    int del = 0;
    std::string open = "(";
    if (src_.match('?')) {
      Tok c = src_.get();
      if (c.none) src_.error("unexpected end of pattern");
      if (c.is('P')) {
        if (src_.match('<')) {
          name = src_.getuntil('>', "group name");
          check_group_name(name, 1);
          named = true;
        } else if (src_.match('=')) {
          name = src_.getuntil(')', "group name");
          check_group_name(name, 1);
          std::optional<size_t> gid = find_name(name);
          if (!gid) src_.error("unknown group name " + quoted(name), name.size() + 1);
          // An open group has no width yet, and the dereference of its entry below depends on this
          // check.
          if (!closed(*gid)) src_.error("cannot refer to an open group", name.size() + 1);
          check_lookbehind_group(*gid);
          // The braces keep a digit that follows in the pattern from being read as part of the
          // group number.
          put("\\g{" + std::to_string(*gid) + "}", start);
          add_item(Kind::kOther, *widths_[*gid]);
          return true;
        } else {
          Tok c2 = src_.get();
          if (c2.none) src_.error("unexpected end of pattern");
          src_.error("unknown extension ?P" + c2.text(), c2.size() + 2);
        }
      } else if (c.is(':')) {
        capture = false;
        open = "(?:";
      } else if (c.is('#')) {
        while (true) {
          if (src_.next().none) src_.error("missing ), unterminated comment", src_.tell() - start);
          if (src_.get().is(')')) break;
        }
        return false;
      } else if (c.is('=') || c.is('!') || c.is('<')) {
        char32_t kind = c.ch;
        bool behind = false;
        if (c.is('<')) {
          Tok c2 = src_.get();
          if (c2.none) src_.error("unexpected end of pattern");
          if (!c2.is('=') && !c2.is('!')) src_.error("unknown extension ?<" + c2.text(), c2.size() + 2);
          kind = c2.ch;
          behind = true;
        }
        // Only the outermost look-behind sets the limit and clears it again; a nested one keeps
        // the limit of the outer.
        std::optional<size_t> outer = lookbehind_groups_;
        if (behind && !outer) lookbehind_groups_ = widths_.size();
        put(std::string(behind ? "(?<" : "(?") + static_cast<char>(kind), start);
        // Counts only the pattern's own "(?=", not "(?!" nor the lookaheads that boundary_text
        // writes.
        if (!behind && kind == '=') has_lookahead_ = true;
        Width w = parse_sub(verbose, nested + 1, scope);
        if (behind && !outer) lookbehind_groups_.reset();
        if (!src_.match(')')) src_.error("missing ), unterminated subpattern", src_.tell() - start);
        put(")", src_.tell() - 1);
        // Deferred rather than thrown, so that a syntax error further on in the pattern is
        // reported instead.
        if (behind && w.lo != w.hi) defer("look-behind requires fixed-width pattern", start);
        // Width 0, because an assertion consumes nothing, but kOther and not kAt: unlike "^", it
        // may be followed by a quantifier.
        add_item(Kind::kOther, Width{});
        return true;
      } else if (c.is('(')) {
        parse_conditional(start, verbose, nested, scope, add_item);
        return true;
      } else if (c.is('>')) {
        capture = false;
        open = "(?>";
      } else if (!c.esc && (flag_value(c.ch) != 0 || c.ch == '-')) {
        std::optional<std::pair<int, int>> scoped = parse_flags(c);
        if (!scoped) {
          // Comments and earlier flag groups add no item, so "(?i)(?m)a" is accepted, while
          // "a(?i)" and "a|(?i)b" are not.
          if (!first || !seq_empty) {
            src_.error("global flags not at the start of the expression", src_.tell() - start);
          }
          // `verbose` refers to parse_seq's own variable, so the rest of the current sequence is
          // read under the new setting.
          verbose = (flags_ & kFlagVerbose) != 0;
          return false;
        }
        capture = false;
        add = scoped->first;
        del = scoped->second;
        // Only letters PCRE2 has to act on are written: "(?x:" becomes "(?:", and "(?x-i:" becomes
        // "(?-i:".
        open = "(?" + flag_letters(add);
        if (flag_letters(del) != "") open += "-" + flag_letters(del);
        open += ":";
      } else {
        src_.error("unknown extension ?" + c.text(), c.size() + 1);
      }
    }

    size_t gid = 0;
    // The number is taken before the body is parsed, so groups count by their opening parenthesis:
    // in "((a)b)" the outer one is 1. PCRE2 numbers them the same way, which lets references be
    // written by number.
    if (capture) {
      gid = widths_.size();
      if (named) {
        if (std::optional<size_t> was = find_name(name)) {
          src_.error("redefinition of group name " + quoted(name) + " as group " + std::to_string(gid) +
                         "; was group " + std::to_string(*was),
                     name.size() + 1);
        }
        names_.emplace_back(name, gid);
      }
      // Empty until the group closes; that marks it as open while its body is parsed.
      widths_.emplace_back(std::nullopt);
    }
    // Verbose mode is carried out by this parser, not by PCRE2, so the group's x flag is applied
    // here for its body alone.
    bool sub_verbose = (verbose || (add & kFlagVerbose)) && !(del & kFlagVerbose);
    put(open, start);
    Width w = parse_sub(sub_verbose, nested + 1, scope.inner(add, del));
    if (!src_.match(')')) src_.error("missing ), unterminated subpattern", src_.tell() - start);
    put(")", src_.tell() - 1);
    // Indexed afresh, because groups inside the body may have made the vector move its storage.
    if (capture) widths_[gid] = w;
    add_item(Kind::kOther, w);
    return true;
  }

  template <class AddItem>
  void parse_conditional(size_t start, bool verbose, int nested, Scope scope, AddItem& add_item) {
    // A name must have been defined already, while a number may point ahead and is checked in
    // run().
    std::u32string cond = src_.getuntil(')', "group name");
    size_t gid = 0;
    if (is_identifier(cond)) {
      std::optional<size_t> found = find_name(cond);
      if (!found) src_.error("unknown group name " + quoted(cond), cond.size() + 1);
      gid = *found;
    } else {
      const std::optional<std::string> number = group_number(cond);
      if (!number) src_.error("bad character in group name " + quoted(cond), cond.size() + 1);
      if (*number == "0") src_.error("bad group number", cond.size() + 1);
      // The length test comes first so that std::stoull cannot overflow on a long run of digits.
      if (number->size() > 10 || std::stoull(*number) >= kMaxGroups) {
        src_.error("invalid group reference " + *number, cond.size() + 1);
      }
      gid = std::stoull(*number);
      // Keeps the first place at which each number is used, so that is where run() reports a bad
      // one.
      bool seen = std::any_of(groupref_pos_.begin(), groupref_pos_.end(),
                              [&](const auto& p) { return p.first == gid; });
      if (!seen) groupref_pos_.emplace_back(gid, src_.tell() - cond.size() - 1);
    }
    check_lookbehind_group(gid);
    put("(?(" + std::to_string(gid) + ")", start);
    // Branches are read with parse_seq, not parse_sub, because the "|" here separates yes from no
    // and may occur only once.
    Width yes = parse_seq(verbose, nested + 1, false, scope);
    // Without a "no" branch the conditional can match nothing, so its lower width is 0; "(?(1)ab)"
    // is {0, 2}.
    Width w{0, yes.hi};
    if (src_.match('|')) {
      put("|", src_.tell() - 1);
      Width no = parse_seq(verbose, nested + 1, false, scope);
      if (src_.next().is('|')) src_.error("conditional backref with more than two branches");
      w = {std::min(yes.lo, no.lo), std::max(yes.hi, no.hi)};
    }
    if (!src_.match(')')) src_.error("missing ), unterminated subpattern", src_.tell() - start);
    put(")", src_.tell() - 1);
    add_item(Kind::kOther, w);
  }

  // Inline flags after "(?" whose first letter is `c`. Returns nothing for
  // global flags "(?imsx)" (added to flags_), else the (on, off) flags of a
  // scoped group "(?i-m:...)".
  std::optional<std::pair<int, int>> parse_flags(Tok c) {
    // Where a global "(?t)" is refused: a scoped one fails as on the host.
    std::optional<size_t> template_at;
    // `c` always holds a letter not yet handled or the character that ended a run of letters. The
    // first loop collects flags to turn on, the second, after "-", those to turn off; a leading
    // "-" skips the first.
    int add = 0;
    int del = 0;
    if (!c.is('-')) {
      while (true) {
        int flag = flag_value(c.ch);
        if (c.ch == 'L') src_.error("bad inline flags: cannot use 'L' flag with a str pattern");
        if (flag & kFlagAscii) src_.error("ASCII-only matching (the 'a' flag) is not supported", 1);
        if ((flag & kFlagTemplate) && !template_at) template_at = src_.tell() - c.size();
        add |= flag;
        if ((flag & kTypeFlags) && (add & kTypeFlags) != flag) {
          src_.error("bad inline flags: flags 'a', 'u' and 'L' are incompatible");
        }
        c = src_.get();
        if (c.none) src_.error("missing -, : or )");
        if (c.is(')') || c.is('-') || c.is(':')) break;
        if (c.esc || flag_value(c.ch) == 0) {
          bool alpha = !c.esc && (is_ascii_letter(c.ch) || c.ch >= 0x80);
          src_.error(alpha ? "unknown flag" : "missing -, : or )", c.size());
        }
      }
    }
    if (c.is(')')) {
      if (template_at) fail("the template flag ('t') is not supported", *template_at);
      // Takes effect for the rest of the pattern through Scope::effective, which reads flags_.
      flags_ |= add;
      return std::nullopt;
    }
    if (add & kGlobalOnlyFlags) src_.error("bad inline flags: cannot turn on global flag", 1);
    if (c.is('-')) {
      c = src_.get();
      if (c.none) src_.error("missing flag");
      if (c.esc || flag_value(c.ch) == 0) {
        bool alpha = !c.esc && (is_ascii_letter(c.ch) || c.ch >= 0x80);
        src_.error(alpha ? "unknown flag" : "missing flag", c.size());
      }
      while (true) {
        int flag = flag_value(c.ch);
        if (flag & kTypeFlags) src_.error("bad inline flags: cannot turn off flags 'a', 'u' and 'L'");
        del |= flag;
        c = src_.get();
        if (c.none) src_.error("missing :");
        if (c.is(':')) break;
        if (c.esc || flag_value(c.ch) == 0) {
          bool alpha = !c.esc && (is_ascii_letter(c.ch) || c.ch >= 0x80);
          src_.error(alpha ? "unknown flag" : "missing :", c.size());
        }
      }
    }
    if (del & kGlobalOnlyFlags) src_.error("bad inline flags: cannot turn off global flag", 1);
    if (add & del) src_.error("bad inline flags: flag turned on and off", 1);
    return std::make_pair(add, del);
  }

  // Leaves out x, which the parser has already carried out by dropping spaces and comments, and u,
  // which run() always sets.
  static std::string flag_letters(int flags) {
    std::string s;
    if (flags & kFlagIgnoreCase) s += 'i';
    if (flags & kFlagMultiline) s += 'm';
    if (flags & kFlagDotAll) s += 's';
    return s;
  }

  // Writes the shortest form: {0,1} becomes "?" and {3,3} becomes "{3}". The lower bound is always
  // spelled out in a range, so "{,5}" comes out as "{0,5}".
  static std::string quantifier_text(uint64_t min, uint64_t max) {
    if (max == kInfinite) {
      if (min == 0) return "*";
      if (min == 1) return "+";
      return "{" + std::to_string(min) + ",}";
    }
    if (min == 0 && max == 1) return "?";
    if (min == max) return "{" + std::to_string(min) + "}";
    return "{" + std::to_string(min) + "," + std::to_string(max) + "}";
  }

  uint64_t repeat_count(const std::u32string& digits, size_t here) const {
    uint64_t n = 0;
    for (char32_t c : digits) {
      n = n * 10 + (c - '0');
      // Checked after each digit, so `n` cannot overflow however many there are, and no written
      // count can equal kInfinite.
      if (n > kPcreRepeatLimit) {
        fail("the repetition number is too large (at most " + std::to_string(kPcreRepeatLimit) + ")",
             here);
      }
    }
    return n;
  }

  void defer(const std::string& message, size_t position) {
    // Python reports these after parsing, the outermost first.
    if (!deferred_ || position < deferred_->first) deferred_ = std::make_pair(position, message);
  }

  void put_literal(char32_t c, size_t pos, Scope scope) {
    // A lone surrogate of the text runs as the private-use character 0x800
    // above it (regex.h), and so does the pattern's.
    if (is_surrogate(c)) c += 0x800;
    // In caseless mode a member of a family is written as a class of the whole family: "i" becomes
    // "[\x{49}\x{69}\x{130}\x{131}]". PCRE2's own folding would miss some of these.
    if (caseless(scope)) {
      for (const auto& family : kCaseFamilies) {
        if (std::find(family.begin(), family.end(), c) == family.end()) continue;
        std::string cls = "[";
        for (char32_t m : family) {
          if (m) cls += hex_escape(m);
        }
        put(cls + "]", pos);
        return;
      }
    }
    put(literal_text(c), pos);
  }

  // Reads the digits of \x, \u or \U after the escape token `tok`.
  char32_t read_hex(const Tok& tok, size_t count) {
    std::u32string digits = src_.getwhile(count, is_hex);
    std::string escape = tok.text() + utf8::from_code_points(digits);
    // Exactly `count` digits are required; a shorter run is an error, not a smaller number.
    if (digits.size() != count) src_.error("incomplete escape " + escape, 2 + digits.size());
    uint32_t value = 0;
    for (char32_t d : digits) {
      // `d | 0x20` turns "A" to "F" into lower case: "\x4A" gives 4 * 16 + 10 = 74. At most eight
      // digits are read, which just fit in 32 bits.
      value = value * 16 + (is_digit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
    }
    if (value > 0x10FFFF) src_.error("bad escape " + escape, 2 + digits.size());
    return value;
  }

  [[noreturn]] void unsupported_named_escape() const {
    src_.error("named Unicode escapes (\\N{...}) are not supported", 2);
  }

  // An escape outside a class.
  std::pair<Kind, Width> parse_escape(const Tok& tok, size_t here, Scope scope) {
    char32_t c = tok.ch;
    switch (c) {
      // Python's \Z matches only at the very end of the text, which PCRE2 spells \z; its own \Z
      // would also match before a final newline.
      case 'A': put("\\A", here); return {Kind::kAt, {}};
      case 'Z': put("\\z", here); return {Kind::kAt, {}};
      case 'b': case 'B': put(boundary_text(c == 'B'), here); return {Kind::kAt, {}};
      case 'd': case 'D': case 'w': case 'W':
        // Without explicit classes PCRE2's own escape is passed through. \s and \S are written out
        // from kSpace in both modes.
        if (!explicit_) {
          put(tok.text(), here);
          return {Kind::kOther, {1, 1}};
        }
        [[fallthrough]];
      case 's': case 'S': {
        // \S as the complement of the small class of spaces.
        const char category = c == 'S' ? 's' : static_cast<char>(c);
        std::vector<ClassItem> items{ClassItem{ClassItem::kCategory, 0, 0, category}};
        put_class(items, c == 'S', here, scope);
        return {Kind::kOther, {1, 1}};
      }
      default: break;
    }
    char32_t literal = 0;
    switch (c) {
      case 'a': literal = 0x07; break;
      case 'f': literal = 0x0C; break;
      case 'n': literal = 0x0A; break;
      case 'r': literal = 0x0D; break;
      case 't': literal = 0x09; break;
      case 'v': literal = 0x0B; break;
      case '\\': literal = '\\'; break;
      case 'x': literal = read_hex(tok, 2); break;
      case 'u': literal = read_hex(tok, 4); break;
      case 'U': literal = read_hex(tok, 8); break;
      case 'N': unsupported_named_escape();
      case '0': {
        // Up to two more octal digits belong to "\0": "\012" is 1 * 8 + 2 = 10, a newline.
        std::u32string digits = src_.getwhile(2, is_octal);
        for (char32_t d : digits) literal = literal * 8 + (d - '0');
        break;
      }
      default:
        if (is_digit(c)) return parse_digit_escape(tok, here, scope);
        // Unknown letters are errors, while escaped punctuation such as "\." stands for itself.
        if (is_ascii_letter(c)) src_.error("bad escape " + tok.text(), 2);
        literal = c;
    }
    put_literal(literal, here, scope);
    return {Kind::kOther, {1, 1}};
  }

  // \1 .. \99 (a back reference) or \ooo (three octal digits).
  std::pair<Kind, Width> parse_digit_escape(const Tok& tok, size_t here, Scope scope) {
    std::u32string digits;
    // Either an octal character comes back, or `digits` holds the group number for the code below.
    if (const auto octal = src_.digit_escape(tok.ch, digits)) {
      put_literal(*octal, here, scope);
      return {Kind::kOther, {1, 1}};
    }
    size_t gid = 0;
    for (char32_t d : digits) gid = gid * 10 + (d - '0');
    if (gid < widths_.size()) {
      if (!closed(gid)) src_.error("cannot refer to an open group", digits.size() + 1);
      check_lookbehind_group(gid);
      put("\\g{" + std::to_string(gid) + "}", here);
      // A back reference can be as short or as long as the group it repeats, so it takes over that
      // group's width.
      return {Kind::kOther, *widths_[gid]};
    }
    src_.error("invalid group reference " + std::to_string(gid), digits.size());
  }

  // An escape inside a class.
  ClassItem class_escape(const Tok& tok) {
    char32_t c = tok.ch;
    auto lit = [](char32_t v) { return ClassItem{ClassItem::kLiteral, v, v, 0}; };
    // Differs from parse_escape: \b is a backspace here, and digits can only be octal, as a class
    // has no back references.
    switch (c) {
      case 'a': return lit(0x07);
      case 'b': return lit(0x08);
      case 'f': return lit(0x0C);
      case 'n': return lit(0x0A);
      case 'r': return lit(0x0D);
      case 't': return lit(0x09);
      case 'v': return lit(0x0B);
      case '\\': return lit('\\');
      case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
        return ClassItem{ClassItem::kCategory, 0, 0, static_cast<char>(c)};
      case 'x': return lit(read_hex(tok, 2));
      case 'u': return lit(read_hex(tok, 4));
      case 'U': return lit(read_hex(tok, 8));
      case 'N': unsupported_named_escape();
      default: break;
    }
    if (is_octal(c)) {
      return lit(src_.octal_value(std::u32string(1, c) + src_.getwhile(2, is_octal)));
    }
    if (is_digit(c) || is_ascii_letter(c)) src_.error("bad escape " + tok.text(), 2);
    return lit(c);
  }

  // A class, after its "[".
  void parse_class(size_t here, Scope scope) {
    bool negate = src_.match('^');
    std::vector<ClassItem> items;
    while (true) {
      Tok t = src_.get();
      if (t.none) src_.error("unterminated character set", src_.tell() - here);
      // A "]" in first place is a literal, so "[]a]" holds "]" and "a", and "[]" alone is
      // unterminated.
      if (t.is(']') && !items.empty()) break;
      ClassItem code1 = t.esc ? class_escape(t) : ClassItem{ClassItem::kLiteral, t.ch, t.ch, 0};
      if (src_.match('-')) {
        Tok that = src_.get();
        if (that.none) src_.error("unterminated character set", src_.tell() - here);
        // A "-" just before the closing bracket is a literal: "[a-]" holds "a" and "-".
        if (that.is(']')) {
          items.push_back(code1);
          items.push_back(ClassItem{ClassItem::kLiteral, '-', '-', 0});
          break;
        }
        ClassItem code2 = that.esc ? class_escape(that) : ClassItem{ClassItem::kLiteral, that.ch, that.ch, 0};
        // Both ends must be single characters in ascending order, which rules out "[\w-z]" and
        // "[z-a]". A range of one character, "[a-a]", is allowed.
        if (code1.kind != ClassItem::kLiteral || code2.kind != ClassItem::kLiteral || code2.lo < code1.lo) {
          src_.error("bad character range " + t.text() + "-" + that.text(), t.size() + 1 + that.size());
        }
        items.push_back(ClassItem{ClassItem::kRange, code1.lo, code2.lo, 0});
      } else {
        items.push_back(code1);
      }
    }
    put_class(items, negate, here, scope);
  }

  // \b, or \B with `negate`. Python's \B never matches in an empty string.
  // The explicit forms call the word class, defined once at the end of the
  // pattern (run()), so each costs a few bytes of compiled pattern rather
  // than three copies of a class of hundreds of ranges.
  std::string boundary_text(bool negate) {
    // "(?!\A\z)" fails only where start and end of the text coincide, that is in an empty text,
    // where PCRE2's \B alone would match.
    if (!explicit_) return negate ? "(?:\\B(?!\\A\\z))" : "\\b";
    calls_word_ = true;
    const std::string word = std::string("(?&") + kWordGroup + ")";
    // After a word character the next is none; else the next is one (\b),
    // or the other way round (\B).
    if (!negate) return "(?(?<=" + word + ")(?!" + word + ")|(?=" + word + "))";
    return "(?:(?(?<=" + word + ")(?=" + word + ")|(?!" + word + "))(?!\\A\\z))";
  }

  void put_class(const std::vector<ClassItem>& items, bool negate, size_t pos, Scope scope) {
    put(class_text(items, negate, scope), pos);
  }

  std::string class_text(const std::vector<ClassItem>& items, bool negate, Scope scope) const {
    // Members PCRE2 may case-fold (literals, ranges and \s, \S, whose
    // characters have no case partners) ...
    Ranges ranges;
    // ... and those it must not: the explicit \w \W \d \D, tested on the
    // character itself as Python does.
    Ranges uncased;
    std::string categories;  // PCRE2's own \w \W \d \D
    // A class holding \S spans nearly all of Unicode and is closed under
    // case already; PCRE2 would still walk every code point of it to add
    // case partners (milliseconds per compile), so it is written with
    // caseless matching turned off.
    bool wide = false;
    for (const ClassItem& item : items) {
      if (item.kind != ClassItem::kCategory) {
        ranges.emplace_back(item.lo, item.hi);
      } else if (item.category == 's') {
        ranges.insert(ranges.end(), kSpace.begin(), kSpace.end());
      } else if (item.category == 'S') {
        wide = true;
        // Walks the gaps between the spaces, beginning with 0-0x08 and 0x0E-0x1B. This relies on
        // kSpace being sorted, with room between neighbouring entries.
        char32_t next = 0;
        for (const auto& [lo, hi] : kSpace) {
          ranges.emplace_back(next, lo - 1);
          next = hi + 1;
        }
        ranges.emplace_back(next, 0x10FFFF);
      } else if (explicit_) {
        const Ranges& set = category_ranges(item.category);
        uncased.insert(uncased.end(), set.begin(), set.end());
      } else {
        categories += '\\';
        categories += item.category;
      }
    }
    const bool fold = caseless(scope);
    if (fold) {
      for (const auto& family : kCaseFamilies) {
        bool hit = std::any_of(family.begin(), family.end(), [&](char32_t m) {
          // The test on `m` passes over the zeros that fill up short families; otherwise a class
          // holding code point 0 would pull in unrelated letters.
          return m && std::any_of(ranges.begin(), ranges.end(),
                                  [&](const auto& r) { return r.first <= m && m <= r.second; });
        });
        if (!hit) continue;
        for (char32_t m : family) {
          if (m) ranges.emplace_back(m, m);
        }
      }
    }
    // Comes after the case families and before class_body, which drops the surrogates themselves
    // and so would lose them from the class.
    ranges = add_surrogate_stand_ins(std::move(ranges));
    uncased = add_surrogate_stand_ins(std::move(uncased));
    const auto bracket = [&](const std::string& body, bool neg) {
      return std::string("[") + (neg ? "^" : "") + body + "]";
    };
    // Caseless "[\dk]" with explicit classes becomes "(?:(?-i:[digits])|[k])", so only the "k" is
    // folded. The negated form must fail both tests: a lookahead rules out the digits, then "[^k]"
    // takes the character.
    if (fold && !wide && !ranges.empty() && !uncased.empty()) {
      // Folded literals beside unfolded categories: two classes. (A class
      // with \S in it is closed under case, so it is written whole below.)
      const std::string cased = bracket(categories + class_body(std::move(ranges)), negate);
      const std::string plain = "(?-i:" + bracket(class_body(std::move(uncased)), false) + ")";
      return negate ? "(?:(?!" + plain + ")" + cased + ")" : "(?:" + plain + "|" + cased + ")";
    }
    // One class is enough when nothing needs folding or nothing but categories is present. `wide`
    // then turns folding off around it, so the categories keep exactly their own characters.
    if (!uncased.empty()) {
      wide = true;
      ranges.insert(ranges.end(), uncased.begin(), uncased.end());
    }
    const std::string body = class_body(std::move(ranges));
    std::string cls;
    if (body.empty() && categories.empty()) {
      cls = negate ? kAnyChar : kNeverMatches;
      wide = true;
    } else {
      cls = bracket(categories + body, negate);
    }
    return wide && fold ? "(?-i:" + cls + ")" : cls;
  }

  // Must stay declared before src_, which the constructor builds from this copy.
  std::u32string pattern_;
  Tokenizer src_;
  int flags_;
  bool explicit_;
  std::string out_;
  // For each byte of out_, the position in the pattern it came from.
  std::vector<uint32_t> origin_;
  // Python's state.groupwidths: index 0 is the whole match; a group's width
  // is known once it is closed.
  std::vector<std::optional<Width>> widths_;
  std::vector<std::pair<std::u32string, size_t>> names_;
  // Set while inside a look-behind: the value of widths_.size() when the outermost one began.
  std::optional<size_t> lookbehind_groups_;
  // Group number and position of each numeric conditional reference, to be checked at the end.
  std::vector<std::pair<size_t, size_t>> groupref_pos_;
  // The leftmost deferred error, as position and message.
  std::optional<std::pair<size_t, std::string>> deferred_;
  bool has_lookahead_ = false;
  bool calls_word_ = false;
};

}  // namespace

Translation translate(std::string_view pattern, int flags, bool explicit_classes) {
  if (flags & kFlagLocale) throw ValueError("cannot use LOCALE flag with a str pattern");
  if (flags & kFlagAscii) {
    throw ValueError("invalid regular expression: ASCII-only matching (re.ASCII) is not supported");
  }
  // Catches whatever the two tests above let through, such as the debug and template flags, and
  // names the offending bits in the message.
  constexpr int kAllowed = kFlagIgnoreCase | kFlagMultiline | kFlagDotAll | kFlagUnicode | kFlagVerbose;
  if (flags & ~kAllowed) {
    throw ValueError("invalid regular expression: unsupported flags " + std::to_string(flags & ~kAllowed));
  }
  // Has to come before the conversion, so that to_code_points is given only well-formed text.
  if (utf8::find_invalid_text(pattern) != std::string_view::npos) {
    throw ValueError("invalid regular expression: pattern is not valid UTF-8");
  }
  const std::u32string cps = utf8::to_code_points(pattern);
  return Parser(cps, flags, explicit_classes).run();
}

}  // namespace quarrin::regex::detail
