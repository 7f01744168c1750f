/*
 * Builds the indented text of a top-level list or dict from its items' texts, either as pieces, as
 * one string, or incrementally for a dict that changes a little at a time. In the incremental
 * form, reported changes only edit the spans that locate each member in the last text, and text()
 * then does the work. It copies members with a known span, serialises the rest, and swaps the
 * result in. Spans always have to describe the current text, so a failed build drops them all.
 */
#include "common/json_list_text.h"

#include <new>
#include <utility>

#include "common/json_writer.h"

namespace quarrin::json {

std::string indented_list_item(const Value& item, int max_depth) {
  DumpOptions options = DumpOptions::indented();
  options.max_depth = max_depth - 1;  // the list around it is a level
  std::string own = dump(item, options);
  // Counting first lets a one-line item return uncopied and makes the reservation exact: {"k": 1}
  // takes 12 bytes on three lines, so its 2 breaks make 16.
  size_t breaks = 0;
  for (char c : own) breaks += c == '\n';
  if (breaks == 0) return own;
  std::string out;
  out.reserve(own.size() + 2 * breaks);
  for (char c : own) {
    out.push_back(c);
    if (c == '\n') out.append("  ");
  }
  return out;
}

std::string indented_map_member(std::string_view key, const Value& value, int max_depth) {
  std::string out = dump_line(Value(std::string(key)));
  out += ": ";
  out += indented_list_item(value, max_depth);
  return out;
}

namespace {

std::vector<std::string_view> framed_pieces(const std::vector<std::string>& item_texts, std::string_view empty,
                                            std::string_view open, std::string_view close) {
  if (item_texts.empty()) return {empty};
  std::vector<std::string_view> pieces;
  // n items, n - 1 separators and the two ends: 3 items give 7 pieces.
  pieces.reserve(2 * item_texts.size() + 1);
  pieces.emplace_back(open);
  for (size_t i = 0; i < item_texts.size(); ++i) {
    if (i > 0) pieces.emplace_back(",\n  ");
    pieces.emplace_back(item_texts[i]);
  }
  pieces.emplace_back(close);
  return pieces;
}

}  // namespace

std::vector<std::string_view> indented_list_pieces(const std::vector<std::string>& item_texts) {
  return framed_pieces(item_texts, "[]", "[\n  ", "\n]");
}

std::vector<std::string_view> indented_map_pieces(const std::vector<std::string>& member_texts) {
  return framed_pieces(member_texts, "{}", "{\n  ", "\n}");
}

std::string indented_list_from_items(const std::vector<std::string>& item_texts) {
  std::vector<std::string_view> pieces = indented_list_pieces(item_texts);
  size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  std::string out;
  out.reserve(total);
  for (std::string_view piece : pieces) out += piece;
  return out;
}

namespace {

constexpr std::string_view kMapOpen = "{\n  ";
constexpr std::string_view kSeparator = ",\n  ";
constexpr std::string_view kMapClose = "\n}";

}  // namespace

void IndentedMapText::reset() noexcept {
  spans_.clear();
  known_ = false;
}

void IndentedMapText::changed(size_t position) noexcept {
  // An empty span marks the member for serialising.
  if (known_ && position < spans_.size()) spans_[position] = Span{};
}

void IndentedMapText::appended() noexcept {
  if (!known_) return;
  try {
    spans_.emplace_back();
  } catch (const std::bad_alloc&) {
    reset();  // the next text() serialises every member: the same text, only slower
  }
}

// One cursor walks the positions, so they must ascend: {1, 3} out of five spans keeps 0, 2 and 4.
// The kept spans hold their old offsets, and the gaps tell build() where a run breaks.
void IndentedMapText::erased(const std::vector<size_t>& positions) noexcept {
  if (!known_ || positions.empty()) return;
  size_t kept = 0;
  size_t next = 0;
  for (size_t i = 0; i < spans_.size(); ++i) {
    if (next < positions.size() && positions[next] == i) {
      ++next;
      continue;
    }
    spans_[kept++] = spans_[i];
  }
  spans_.resize(kept);
}

const std::string& IndentedMapText::text(const Object& map) {
  // A count that does not match means a change went unreported: start over.
  if (!known_ || spans_.size() != map.size()) {
    spans_.assign(map.size(), Span{});
    known_ = true;
  }
  if (map.empty()) {
    text_ = "{}";
    return text_;
  }
  try {
    build(map);
  } catch (...) {
    reset();  // the spans may point into the text left unfinished
    throw;
  }
  return text_;
}

void IndentedMapText::build(const Object& map) {
  std::string& out = spare_;
  out.clear();
  out.reserve(text_.size() + text_.size() / 8 + 64);
  out += kMapOpen;
  // A run of members kept whole and side by side in the old text (nothing
  // changed or removed between them) is copied at once, separators and all.
  size_t run_from = 0;  // where the run starts in the old text
  size_t run_to = 0;    // and ends
  size_t run_first = 0;
  size_t run_count = 0;
  auto end_run = [&] {
    if (run_count == 0) return;
    const size_t at = out.size();
    out.append(text_, run_from, run_to - run_from);
    // Moves each span from the old text to the new: with the run copied from 40 to 52, offset 60
    // becomes 72.
    for (size_t k = run_first; k < run_first + run_count; ++k) spans_[k].offset = spans_[k].offset - run_from + at;
    run_count = 0;
  };
  size_t i = 0;
  for (const Member& member : map) {
    Span& span = spans_[i];
    // Side by side means exactly one separator apart: in {"a": 1, "b": 2} the first member spans 4
    // to 10 and the second starts at 14. Offsets here are still the old ones, as a run's spans
    // move only in end_run().
    if (span.size != 0 && run_count > 0 && span.offset == run_to + kSeparator.size()) {
      run_to = span.offset + span.size;  // joins the run
      ++run_count;
    } else {
      // Must come before the separator, so that the pending run lands ahead of it.
      end_run();
      if (i > 0) out += kSeparator;
      if (span.size != 0) {
        run_from = span.offset;
        run_to = span.offset + span.size;
        run_first = i;
        run_count = 1;
      } else {
        const size_t at = out.size();
        out += indented_map_member(member.key, member.value);
        span = Span{at, out.size() - at};
      }
    }
    ++i;
  }
  end_run();
  out += kMapClose;
  // The spans now match text_, and the old buffer becomes the spare for the next build.
  text_.swap(out);
}

}  // namespace quarrin::json
