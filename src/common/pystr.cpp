/*
 * Provides Python's str operations on UTF-8 text. Callers give and receive positions in code
 * points, while the scanning works in byte offsets, so the public functions convert between the
 * two by walking the text. Splitting is written as templates that report byte ranges to a
 * callback, and the same scan can then yield owned strings, views or joined text. Searches first
 * turn their optional bounds into one region, and case mapping handles ASCII runs apart from the
 * rest. Functions returning views point into the caller's s, which must outlive them.
 */
#include "common/pystr.h"

#include <iterator>
#include <limits>

#include "common/errors.h"
#include "common/pynum.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace quarrin::pystr {

namespace {

using utf8::decode;
using utf8::is_continuation;
using unicode::Flag;

// Stands for "no limit" when maxsplit or count is negative, and for a missing end bound, which is
// then clamped to the length.
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// Byte offset just past the code point starting at s[i]. REQUIRES i < s.size().
inline size_t next_boundary(std::string_view s, size_t i) noexcept {
  // The first step is unconditional, so the result is past i even if s[i] is itself a continuation
  // byte.
  ++i;
  while (i < s.size() && is_continuation(s[i])) ++i;
  return i;
}

// Byte offset of the code point `m` code points before the end of s (0 when
// s is shorter).
size_t offset_from_end(std::string_view s, uint64_t m) noexcept {
  // Walks back from the end, so a negative index needs no count of the whole string.
  size_t i = s.size();
  while (m > 0 && i > 0) {
    --i;
    while (i > 0 && is_continuation(s[i])) --i;
    --m;
  }
  return i;
}

// If the code point at s[i] has flag f, moves i past it and returns true.
inline bool take_if(std::string_view s, size_t& i, Flag f) noexcept {
  // Decodes with a copy of the position, because decode advances it and i must stay put when the
  // flag is missing.
  size_t k = i;
  if (!unicode::has(decode(s, k), f)) return false;
  i = k;
  return true;
}

// Moves i past the code points whose isspace() is kSpace, stopping at the
// first other one or at the end. ASCII bytes are looked up directly.
template <bool kSpace>
size_t skip_while_space(std::string_view s, size_t i) noexcept {
  constexpr auto kBit = static_cast<uint32_t>(Flag::kSpace);
  const uint32_t* ascii = unicode::detail::kAsciiFlags;
  const size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (((ascii[b] & kBit) != 0) != kSpace) break;
      ++i;
      continue;
    }
    size_t k = i;
    // k is already past the code point here; i takes it over after the test, so the offset
    // returned is the start of the first code point that does not match.
    if (unicode::is_space(decode(s, k)) != kSpace) break;
    i = k;
  }
  return i;
}

// Calls emit(begin, end) with the byte range of each word of s.split(None, maxsplit).
template <class Emit>
void split_whitespace(std::string_view s, int64_t maxsplit, Emit emit) {
  // With maxsplit 1, "a b  c" emits "a" and then "b  c": each pass of the loop takes one word, and
  // what is left after the limit goes out whole. Empty or all-space text emits nothing.
  const size_t n = s.size();
  size_t i = 0;
  int64_t remaining = maxsplit < 0 ? kNoLimit : maxsplit;
  while (remaining-- > 0) {
    i = skip_while_space<true>(s, i);
    if (i == n) break;
    const size_t j = i;
    i = skip_while_space<false>(s, i);
    emit(j, i);
  }
  // The remainder loses its leading whitespace but keeps its trailing whitespace, as in Python: "
  // a b " with maxsplit 1 gives "a" and "b ". With maxsplit 0 this is the sole output.
  if (i < n) {
    i = skip_while_space<true>(s, i);
    if (i != n) emit(i, n);
  }
}

// Like split_whitespace from the right: ranges are emitted last first.
template <class Emit>
void rsplit_whitespace(std::string_view s, int64_t maxsplit, Emit emit) {
  size_t i = s.size();  // everything before i is still to split
  int64_t remaining = maxsplit < 0 ? kNoLimit : maxsplit;
  // Mirror of skip_while_space: decode_before moves k back to the start of the previous code
  // point, and at follows while the code point is of the requested kind.
  auto skip_back = [&s](size_t at, bool space) {
    while (at > 0) {
      size_t k = at;
      if (unicode::is_space(utf8::decode_before(s, k)) != space) break;
      at = k;
    }
    return at;
  };
  while (remaining-- > 0) {
    i = skip_back(i, true);
    if (i == 0) break;
    const size_t j = i;
    i = skip_back(i, false);
    emit(i, j);
  }
  // What is left after the limit keeps its leading whitespace and loses its trailing whitespace,
  // the reverse of split_whitespace.
  if (i > 0) {
    i = skip_back(i, true);
    if (i > 0) emit(0, i);
  }
}

// Emits ranges from right to left, so callers must reverse what they collect. "a,b,c" with
// maxsplit 1 emits "c" and then "a,b".
template <class Emit>
void rsplit_separator(std::string_view s, std::string_view sep, int64_t maxsplit, Emit emit) {
  if (sep.empty()) throw ValueError("empty separator");
  size_t j = s.size();
  int64_t remaining = maxsplit < 0 ? kNoLimit : maxsplit;
  while (remaining-- > 0) {
    if (j < sep.size()) break;
    // Searching just the part before j stops matches from overlapping: "aaa" split at "aa" matches
    // at 1, leaving "a" and an empty last piece.
    size_t pos = s.substr(0, j).rfind(sep);
    if (pos == std::string_view::npos) break;
    emit(pos + sep.size(), j);
    j = pos;
  }
  emit(0, j);
}

// Emits one range more than the separators it uses, so empty text gives one empty piece, where
// split_whitespace gives none. Neighbouring separators give empty pieces between them.
template <class Emit>
void split_separator(std::string_view s, std::string_view sep, int64_t maxsplit, Emit emit) {
  if (sep.empty()) throw ValueError("empty separator");
  size_t i = 0;
  int64_t remaining = maxsplit < 0 ? kNoLimit : maxsplit;
  while (remaining-- > 0) {
    size_t pos = s.find(sep, i);
    if (pos == std::string_view::npos) break;
    emit(i, pos);
    // Resumes after the whole separator; an empty one would never advance, which is one reason it
    // is refused above.
    i = pos + sep.size();
  }
  emit(i, s.size());
}

// Emits one range for each line. A break at the very end opens no further line, so "a\n" gives
// just "a", while "a\n\nb" gives "a", an empty line and "b". Empty text gives no lines.
template <class Emit>
void split_lines(std::string_view s, bool keepends, Emit emit) {
  constexpr auto kBit = static_cast<uint32_t>(Flag::kLineBreak);
  const uint32_t* ascii = unicode::detail::kAsciiFlags;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const size_t j = i;
    size_t eol = n;  // where the line's text ends; i moves past its line break
    while (i < n) {
      const auto b = static_cast<unsigned char>(s[i]);
      // An ASCII byte that is no line break is skipped without decoding. Other bytes are decoded,
      // since some breaks lie outside ASCII.
      if (b < 0x80 && !(ascii[b] & kBit)) {
        ++i;
        continue;
      }
      size_t k = i;
      if (unicode::is_line_break(decode(s, k))) {
        eol = i;
        // A carriage return followed by a line feed counts as one break, so both bytes are passed
        // together; otherwise an empty line would appear between them.
        i = (b == '\r' && k < n && s[k] == '\n') ? k + 1 : k;
        break;
      }
      i = k;
    }
    emit(j, keepends ? i : eol);
  }
}

// Callback for the split templates that appends s[b:e] to out. With Piece as std::string the bytes
// are copied; with std::string_view the piece refers to s. It holds a pointer to the vector, so
// copying the callback by value still fills the same one.
template <class Piece>
struct Collect {
  std::string_view s;
  std::vector<Piece>* out;
  void operator()(size_t b, size_t e) const { out->emplace_back(s.substr(b, e - b)); }
};

// Python's final-sigma context for the capital sigma at s[start:end]:
// a cased letter before it (case-ignorables skipped), none after it.
bool is_final_sigma(std::string_view s, size_t start, size_t end) noexcept {
  bool final_sigma = false;
  // Scans backwards first: with no cased letter before it, the sigma cannot be final and the text
  // after it need not be read.
  size_t j = start;
  while (j > 0) {
    char32_t c = utf8::decode_before(s, j);
    if (!unicode::is_case_ignorable(c)) {
      final_sigma = unicode::is_cased(c);
      break;
    }
  }
  if (!final_sigma) return false;
  size_t k = end;
  while (k < s.size()) {
    char32_t c = decode(s, k);
    if (!unicode::is_case_ignorable(c)) return !unicode::is_cased(c);
  }
  // Reaching the end through case-ignorable code points alone also means that no cased letter
  // follows.
  return true;
}

// Maps s code point by code point: ASCII runs through map_ascii (a byte
// function the compiler can vectorise), others through map_cp(cp, start,
// end, out) which writes 1..3 code points.
template <class MapAscii, class MapCp>
std::string map_case(std::string_view s, MapAscii map_ascii, MapCp map_cp) {
  std::string out;
  // Leaves some room because a mapping may lengthen the text; out still grows if that is not
  // enough.
  out.reserve(s.size() + s.size() / 8);
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const size_t run_end = utf8::skip_ascii(s, i);
    if (run_end > i) {
      const size_t old = out.size();
      out.resize(old + (run_end - i));
      // Taken after resize, which may move the buffer.
      char* dst = out.data() + old;
      const char* src = s.data() + i;
      for (size_t k = 0; k < run_end - i; ++k) {
        dst[k] = static_cast<char>(map_ascii(static_cast<unsigned char>(src[k])));
      }
      i = run_end;
      // A run that reaches the end leaves no code point for decode to read.
      if (i == n) break;
    }
    // start is saved because decode moves i; the pair gives map_cp the byte range of the code
    // point, which the sigma rule needs.
    const size_t start = i;
    const char32_t cp = decode(s, i);
    char32_t mapped[3];
    const size_t count = map_cp(cp, start, i, mapped);
    if (count == 1 && mapped[0] == cp) {
      out.append(s.data() + start, i - start);  // unchanged: copy the bytes
    } else {
      for (size_t k = 0; k < count; ++k) utf8::append(out, mapped[k]);
    }
  }
  return out;
}

// Membership in the `chars` argument of strip: a bitmap for ASCII, a scan of
// `chars` for the rest.
class CharSet {
 public:
  // Keeps a view of chars, so the text must outlive the set. Each ASCII character sets one bit in
  // two 64-bit words: 'a' is 97, which is word 1, bit 33.
  explicit CharSet(std::string_view chars) noexcept : chars_(chars) {
    for (char c : chars) {
      auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        ascii_[b >> 6] |= uint64_t{1} << (b & 63);
      } else {
        has_non_ascii_ = true;
      }
    }
  }
  bool contains(char32_t cp) const noexcept {
    if (cp < 0x80) return (ascii_[cp >> 6] >> (cp & 63)) & 1;
    // Skips the scan when chars is pure ASCII, as no code point past ASCII can then match.
    if (!has_non_ascii_) return false;
    for (size_t i = 0; i < chars_.size();) {
      // decode advances i, so the loop has no step of its own.
      if (decode(chars_, i) == cp) return true;
    }
    return false;
  }

 private:
  std::string_view chars_;
  uint64_t ascii_[2] = {0, 0};
  bool has_non_ascii_ = false;
};

// Returns the byte offset of the first code point that fails pred, or s.size() when none does.
template <class Pred>
size_t left_end(std::string_view s, Pred pred) noexcept {
  size_t i = 0;
  while (i < s.size()) {
    size_t k = i;
    if (!pred(decode(s, k))) break;
    i = k;
  }
  return i;
}

// Returns the end of the text once trailing code points matching pred are removed, without going
// below floor. strip passes the left end as floor: for two spaces both ends are 2, and the length
// is 0 instead of wrapping below zero.
template <class Pred>
size_t right_end(std::string_view s, size_t floor, Pred pred) noexcept {
  size_t i = s.size();
  while (i > floor) {
    size_t k = i;
    if (!pred(utf8::decode_before(s, k))) break;
    i = k;
  }
  return i;
}

bool is_space_cp(char32_t cp) noexcept { return unicode::is_space(cp); }

// Empty text gives false, as Python's character tests do; isprintable, where the answer differs,
// handles that case itself.
template <class Pred>
bool all_of(std::string_view s, Pred pred) noexcept {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size();) {
    if (!pred(decode(s, i))) return false;
  }
  return true;
}

bool all_have(std::string_view s, Flag f) noexcept {
  return all_of(s, [f](char32_t cp) { return unicode::has(cp, f); });
}

// Python's ADJUST_INDICES for find/count: end clamped to the length,
// negative bounds counted from the end, start not clamped above.
void adjust_indices(int64_t len, int64_t& start, int64_t& end) noexcept {
  // For length 5, a start of -2 becomes 3 and an end of -9 becomes 0. Leaving a large start alone
  // matters for an empty sub: on "abc" a start of 4 against an end of 3 must fail, while a start
  // of 3 succeeds.
  if (end > len) {
    end = len;
  } else if (end < 0) {
    end += len;
    if (end < 0) end = 0;
  }
  if (start < 0) {
    start += len;
    if (start < 0) start = 0;
  }
}

// The search window in both units. The byte offsets are meaningful when fits is true and are
// otherwise left at 0.
struct Region {
  int64_t start;  // code points
  int64_t end;
  int64_t sub_len;
  size_t byte_start;
  size_t byte_end;
  bool fits;  // end - start >= sub_len
};

Region find_region(std::string_view s, std::string_view sub, std::optional<int64_t> start,
                   std::optional<int64_t> end) noexcept {
  Region r;
  r.start = start.value_or(0);
  r.end = end.value_or(kNoLimit);
  adjust_indices(static_cast<int64_t>(length(s)), r.start, r.end);
  r.sub_len = static_cast<int64_t>(length(sub));
  // The difference is signed and may be negative when start lies past end; even an empty sub does
  // not fit then.
  r.fits = r.end - r.start >= r.sub_len;
  r.byte_start = r.byte_end = 0;
  if (r.fits) {
    r.byte_start = byte_offset(s, static_cast<size_t>(r.start));
    // Counts on from byte_start, so the text before the window is not walked again.
    r.byte_end = r.byte_start +
                 byte_offset(s.substr(r.byte_start), static_cast<size_t>(r.end - r.start));
  }
  return r;
}

}  // namespace

size_t length(std::string_view s) noexcept { return utf8::count_code_points(s); }

// An index past the end gives s.size(), so callers can slice with the result directly.
size_t byte_offset(std::string_view s, size_t index) noexcept {
  size_t i = 0;
  const size_t n = s.size();
  while (index > 0 && i < n) {
    i = next_boundary(s, i);
    --index;
  }
  return i;
}

// The inverse of byte_offset for an offset on a code point boundary. offset must not exceed
// s.size(): substr would throw, and this function is noexcept.
size_t index_of_offset(std::string_view s, size_t offset) noexcept {
  return length(s.substr(0, offset));
}

// Resolves each bound by walking from its own side, non-negative from the front and negative from
// the back, so the total length is never needed. Bounds outside the text stop at its ends.
std::string_view slice_view(std::string_view s, std::optional<int64_t> start,
                            std::optional<int64_t> stop) noexcept {
  auto resolve = [s](std::optional<int64_t> bound, size_t missing) -> size_t {
    if (!bound) return missing;
    if (*bound >= 0) return byte_offset(s, static_cast<size_t>(*bound));
    // Adds 1 before negating so the lowest int64_t does not overflow; the last + 1 is done
    // unsigned. For -1 this gives 1 code point from the end.
    return offset_from_end(s, static_cast<uint64_t>(-(*bound + 1)) + 1);
  };
  const size_t b = resolve(start, 0);
  const size_t e = resolve(stop, s.size());
  // Crossed bounds give an empty view, as in Python, and e - b would wrap.
  if (e <= b) return s.substr(0, 0);
  return s.substr(b, e - b);
}

std::string slice(std::string_view s, std::optional<int64_t> start,
                  std::optional<int64_t> stop, int64_t step) {
  if (step == 1) return std::string(slice_view(s, start, stop));
  // Holds the byte offset of each code point, then s.size() as a closing entry, so code point at
  // spans starts[at] to starts[at + 1] even for the last one. This gives direct access for steps
  // other than 1.
  std::vector<size_t> starts;
  starts.reserve(s.size() + 1);
  for (size_t i = 0; i < s.size(); i = next_boundary(s, i)) starts.push_back(i);
  const int64_t n = static_cast<int64_t>(starts.size());
  starts.push_back(s.size());
  // Works in code points: "abc" with step -1 gives start 2 and length 3, which reads "cba".
  const pynum::SliceIndices r = pynum::slice_indices(n, start, stop, step);
  std::string out;
  for (int64_t k = 0; k < r.length; ++k) {
    const auto at = static_cast<size_t>(r.start + k * r.step);
    out.append(s.substr(starts[at], starts[at + 1] - starts[at]));
  }
  return out;
}

std::string lower(std::string_view s) {
  // The subtraction is cast to unsigned char, so bytes below 'A' wrap to large values and one
  // comparison tests both ends: '@' gives 255, which is not below 26.
  return map_case(
      s, [](unsigned char b) { return b + (static_cast<unsigned char>(b - 'A') < 26 ? 32 : 0); },
      [s](char32_t cp, size_t start, size_t end, char32_t* out) -> size_t {
        // Capital sigma has two lowercase forms, chosen by its neighbours, so this lambda captures
        // s and uses the byte range.
        if (cp == 0x3A3) {
          out[0] = is_final_sigma(s, start, end) ? 0x3C2 : 0x3C3;
          return 1;
        }
        return unicode::to_lower(cp, out);
      });
}

std::string upper(std::string_view s) {
  return map_case(
      s, [](unsigned char b) { return b - (static_cast<unsigned char>(b - 'a') < 26 ? 32 : 0); },
      [](char32_t cp, size_t, size_t, char32_t* out) { return unicode::to_upper(cp, out); });
}

std::vector<std::string> split(std::string_view s, int64_t maxsplit) {
  std::vector<std::string> out;
  split_whitespace(s, maxsplit, Collect<std::string>{s, &out});
  return out;
}

// The pieces refer to s and are valid as long as its bytes are.
std::vector<std::string_view> split_views(std::string_view s, int64_t maxsplit) {
  std::vector<std::string_view> out;
  split_whitespace(s, maxsplit, Collect<std::string_view>{s, &out});
  return out;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, int64_t maxsplit) {
  std::vector<std::string> out;
  split_separator(s, sep, maxsplit, Collect<std::string>{s, &out});
  return out;
}

std::vector<std::string_view> split_views(std::string_view s, std::string_view sep,
                                          int64_t maxsplit) {
  std::vector<std::string_view> out;
  split_separator(s, sep, maxsplit, Collect<std::string_view>{s, &out});
  return out;
}

std::vector<std::string> rsplit(std::string_view s, int64_t maxsplit) {
  std::vector<std::string> out;
  rsplit_whitespace(s, maxsplit, Collect<std::string>{s, &out});
  // Ranges were collected last first; reading the vector in reverse restores text order, and the
  // strings are moved, not copied.
  return {std::make_move_iterator(out.rbegin()), std::make_move_iterator(out.rend())};
}

std::vector<std::string> rsplit(std::string_view s, std::string_view sep, int64_t maxsplit) {
  std::vector<std::string> out;
  rsplit_separator(s, sep, maxsplit, Collect<std::string>{s, &out});
  return {std::make_move_iterator(out.rbegin()), std::make_move_iterator(out.rend())};
}

std::array<std::string_view, 3> partition(std::string_view s, std::string_view sep) {
  if (sep.empty()) throw ValueError("empty separator");
  const size_t pos = s.find(sep);
  // Without a match the whole text comes first here but last in rpartition. The empty parts are
  // still views into s.
  if (pos == std::string_view::npos) return {s, s.substr(0, 0), s.substr(s.size())};
  return {s.substr(0, pos), s.substr(pos, sep.size()), s.substr(pos + sep.size())};
}

std::array<std::string_view, 3> rpartition(std::string_view s, std::string_view sep) {
  if (sep.empty()) throw ValueError("empty separator");
  // Takes the last separator: "a.b.c" at "." gives "a.b", ".", "c", where partition gives "a",
  // ".", "b.c".
  const size_t pos = s.rfind(sep);
  if (pos == std::string_view::npos) return {s.substr(0, 0), s.substr(0, 0), s};
  return {s.substr(0, pos), s.substr(pos, sep.size()), s.substr(pos + sep.size())};
}

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string> out;
  split_lines(s, keepends, Collect<std::string>{s, &out});
  return out;
}

std::vector<std::string_view> splitlines_views(std::string_view s, bool keepends) {
  std::vector<std::string_view> out;
  split_lines(s, keepends, Collect<std::string_view>{s, &out});
  return out;
}

std::string_view strip(std::string_view s) noexcept {
  // The left end is found first because it limits the scan from the right.
  const size_t b = left_end(s, is_space_cp);
  return s.substr(b, right_end(s, b, is_space_cp) - b);
}

std::string_view lstrip(std::string_view s) noexcept { return s.substr(left_end(s, is_space_cp)); }

std::string_view rstrip(std::string_view s) noexcept {
  return s.substr(0, right_end(s, 0, is_space_cp));
}

std::string_view strip(std::string_view s, std::string_view chars) noexcept {
  // One set serves both scans, so chars is read into the bitmap once.
  const CharSet set(chars);
  auto in_set = [&set](char32_t cp) { return set.contains(cp); };
  const size_t b = left_end(s, in_set);
  return s.substr(b, right_end(s, b, in_set) - b);
}

std::string_view lstrip(std::string_view s, std::string_view chars) noexcept {
  const CharSet set(chars);
  return s.substr(left_end(s, [&set](char32_t cp) { return set.contains(cp); }));
}

std::string_view rstrip(std::string_view s, std::string_view chars) noexcept {
  const CharSet set(chars);
  return s.substr(0, right_end(s, 0, [&set](char32_t cp) { return set.contains(cp); }));
}

std::string collapse_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  split_whitespace(s, -1, [&](size_t b, size_t e) {
    // Words are never empty, so an empty out marks the first word and no leading space is written.
    if (!out.empty()) out.push_back(' ');
    out.append(s.data() + b, e - b);
  });
  return out;
}

bool isspace(std::string_view s) noexcept { return all_have(s, Flag::kSpace); }
bool isalnum(std::string_view s) noexcept { return all_have(s, Flag::kAlnum); }
bool isalpha(std::string_view s) noexcept { return all_have(s, Flag::kAlpha); }
bool isdecimal(std::string_view s) noexcept { return all_have(s, Flag::kDecimal); }
bool isdigit(std::string_view s) noexcept { return all_have(s, Flag::kDigit); }
bool isnumeric(std::string_view s) noexcept { return all_have(s, Flag::kNumeric); }

bool isprintable(std::string_view s) noexcept {
  // Python calls the empty string printable, unlike the other character tests.
  return s.empty() || all_have(s, Flag::kPrintable);
}

bool isascii(std::string_view s) noexcept {
  for (char c : s) {
    // UTF-8 encodes characters past ASCII entirely in bytes from 0x80 up, so no decoding is
    // needed. Empty text gives true.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The first code point is held to a different flag from the rest, so "a1" passes and "1a" does
// not. Only the characters are checked: a keyword such as "class" passes, as in Python.
bool isidentifier(std::string_view s) noexcept {
  if (s.empty()) return false;
  size_t i = 0;
  if (!take_if(s, i, Flag::kIdStart)) return false;
  while (i < s.size()) {
    if (!take_if(s, i, Flag::kIdContinue)) return false;
  }
  return true;
}

namespace {

// isupper / islower: at least one character with flag `wanted`, and none
// with either flag in `refused`.
bool all_cased_as(std::string_view s, Flag wanted, Flag refused1, Flag refused2) noexcept {
  // Joining the refused flags lets one lookup decide each code point. Characters without case are
  // ignored but do not count as cased: "A1" is upper, "1" is not.
  const uint32_t refused = static_cast<uint32_t>(refused1) | static_cast<uint32_t>(refused2);
  bool cased = false;
  for (size_t i = 0; i < s.size();) {
    const uint32_t f = unicode::flags(decode(s, i));
    if (f & refused) return false;
    if (f & static_cast<uint32_t>(wanted)) cased = true;
  }
  return cased;
}

}  // namespace

bool isupper(std::string_view s) noexcept { return all_cased_as(s, Flag::kUpper, Flag::kLower, Flag::kTitle); }

bool islower(std::string_view s) noexcept { return all_cased_as(s, Flag::kLower, Flag::kUpper, Flag::kTitle); }

// Upper and title case must start a run of cased letters, and lower case must continue one. "Hello
// World" passes, "HeLlo" fails at "L" and "3d" fails at "d". Text without cased letters gives
// false.
bool istitle(std::string_view s) noexcept {
  bool cased = false;
  bool previous_is_cased = false;
  for (size_t i = 0; i < s.size();) {
    const uint32_t f = unicode::flags(decode(s, i));
    if (f & (static_cast<uint32_t>(Flag::kUpper) | static_cast<uint32_t>(Flag::kTitle))) {
      if (previous_is_cased) return false;
      previous_is_cased = cased = true;
    } else if (f & static_cast<uint32_t>(Flag::kLower)) {
      if (!previous_is_cased) return false;
      previous_is_cased = cased = true;
    } else {
      // An uncased character ends the run, so a capital may follow it: "It'S" passes.
      previous_is_cased = false;
    }
  }
  return cased;
}

namespace {

// find (kLast false) or rfind (kLast true).
template <bool kLast>
int64_t find_index(std::string_view s, std::string_view sub, std::optional<int64_t> start,
                   std::optional<int64_t> end) noexcept {
  const Region r = find_region(s, sub, start, end);
  if (!r.fits) return -1;
  // An empty sub matches at the edge of the window: in "abc", find gives 0 and rfind gives 3.
  if (r.sub_len == 0) return kLast ? r.end : r.start;
  const std::string_view region = s.substr(r.byte_start, r.byte_end - r.byte_start);
  // A byte search is enough: in valid UTF-8, a whole character never matches in the middle of
  // another.
  const size_t pos = kLast ? region.rfind(sub) : region.find(sub);
  if (pos == std::string_view::npos) return -1;
  // The match is a byte offset within the window, so its prefix is counted in code points and
  // added to start.
  return r.start + static_cast<int64_t>(length(region.substr(0, pos)));
}

}  // namespace

int64_t find(std::string_view s, std::string_view sub, std::optional<int64_t> start,
             std::optional<int64_t> end) noexcept {
  return find_index<false>(s, sub, start, end);
}

int64_t rfind(std::string_view s, std::string_view sub, std::optional<int64_t> start,
              std::optional<int64_t> end) noexcept {
  return find_index<true>(s, sub, start, end);
}

int64_t count(std::string_view s, std::string_view sub, std::optional<int64_t> start,
              std::optional<int64_t> end) noexcept {
  const Region r = find_region(s, sub, start, end);
  if (!r.fits) return 0;
  // An empty sub matches before each code point and at the end: 4 times in "abc".
  if (r.sub_len == 0) return r.end - r.start + 1;
  const std::string_view region = s.substr(r.byte_start, r.byte_end - r.byte_start);
  int64_t found = 0;
  // Continues after the whole match, so matches do not overlap: "aaaa" holds "aa" twice.
  for (size_t pos = region.find(sub); pos != std::string_view::npos;
       pos = region.find(sub, pos + sub.size())) {
    ++found;
  }
  return found;
}

std::string replace(std::string_view s, std::string_view old, std::string_view new_text,
                    int64_t count) {
  if (count < 0) count = kNoLimit;
  if (count == 0 || old == new_text) return std::string(s);
  std::string out;
  if (old.empty()) {
    // Covers an insertion at each byte boundary, which is at least as many as the code points
    // allow.
    out.reserve(s.size() + new_text.size() * (s.size() + 1));
    size_t i = 0;
    // Inserts new_text before each code point and at the end: "ab" with "-" gives "-a-b-". With
    // count 2 it gives "-a-b", since the third pass copies what remains and stops.
    while (true) {
      if (count > 0) {
        out.append(new_text);
        --count;
      } else {
        out.append(s.substr(i));
        break;
      }
      // Tested after the insertion, so the end of the text receives one too.
      if (i == s.size()) break;
      const size_t k = next_boundary(s, i);
      out.append(s.substr(i, k - i));
      i = k;
    }
    return out;
  }
  out.reserve(s.size());
  size_t i = 0;
  while (count > 0) {
    const size_t pos = s.find(old, i);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(i, pos - i));
    out.append(new_text);
    // Searching goes on in s behind the match, so inserted text is not searched again: replacing
    // "aa" by "a" in "aaa" gives "aa".
    i = pos + old.size();
    --count;
  }
  // Copies the tail after the last replacement, which is the whole text when nothing matched.
  out.append(s.substr(i));
  return out;
}

}  // namespace quarrin::pystr
