// StoredVector: one member value of a vector file (vectors_codec.h), held
// the way the scorers want it and the way the file writes it back.
//
// The normal value is an array of floats. Its numbers are kept contiguous:
// as 32-bit floats when every value is exactly one (the embedding client's
// vectors are), else as doubles. Its magnitude (the square root of the
// host's sum() of the squares, host_sum.h) is worked out once, and so is
// the value's text in the file form, so a save copies the text instead of
// formatting the numbers again.
//
// Any other value a file may hold (ints, bools, strings, nested arrays, an
// object, a number) is kept exactly as it was read ("raw"), so rewriting a
// file from another writer keeps it as it stands. An array whose items are
// all numbers (int, float or bool, which the host's arithmetic all takes)
// still gets its numbers as doubles and its magnitude, so it scores as the
// host would score it; anything else says it is no array of numbers.
//
// Thread safety: a StoredVector never changes after construction; it is
// shared as StoredVectorPtr by any number of maps, snapshots and threads.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"

namespace quarrin::vectors {

class StoredVector;
using StoredVectorPtr = std::shared_ptr<const StoredVector>;

// A view of text inside a buffer that `owner` keeps alive: the text of a
// value inside the file text it was read from.
struct SharedText {
  std::shared_ptr<const void> owner;
  const char* data = nullptr;
  size_t length = 0;
  std::string_view view() const { return std::string_view(data, length); }
};

class StoredVector {
 public:
  // How the numbers are held.
  enum class Layout : unsigned char {
    kFloat32,  // every value is exactly a 32-bit float
    kFloat64,  // floats, some of which need a double
    kNone,     // no float array: see raw()
  };

  // An array of floats. Picks the 32-bit layout when every value is exactly
  // one (NaN counts as one) and formats the text.
  static StoredVectorPtr from_doubles(std::vector<double> values);
  // An array of these 32-bit floats (each widened exactly to a double),
  // whose text is `text` when given (else it is formatted).
  static StoredVectorPtr from_floats(std::vector<float> values, std::optional<SharedText> text = std::nullopt);
  // Any JSON value: an array of floats takes a number layout; any other
  // value is kept raw. Formats the text.
  // Throws ValueError when the value nests deeper than a vector file's
  // readers take (stored_nesting.h; a writer holds a new value to the
  // write limit itself).
  static StoredVectorPtr from_value(json::Value value);
  // An array of floats read from a file, whose text there is `text` when it
  // is already in the file form (else nullopt: the text is formatted).
  static StoredVectorPtr from_parsed(std::vector<double> values, std::optional<SharedText> text);

  StoredVector(const StoredVector&) = delete;
  StoredVector& operator=(const StoredVector&) = delete;

  Layout layout() const { return layout_; }
  // True for an array whose items are all numbers (int, float or bool),
  // including the empty array.
  bool is_numeric() const { return numeric_; }
  // Number of items of an array, 0 for any other value.
  size_t size() const { return size_; }
  // True when the value is an array of numbers that are all 0 (true for the
  // empty array); false for anything else. The zero vector a failed
  // embedding stands for is never a result.
  bool all_zero() const { return all_zero_; }

  // The numbers: floats() for kFloat32, doubles() otherwise (empty for a
  // value that is no array of numbers). An array of numbers with ints or
  // bools has kNone and its values widened in doubles().
  std::span<const float> floats() const { return floats_; }
  std::span<const double> doubles() const { return doubles_; }
  // The item at `i` as a double. REQUIRES: is_numeric() and i < size().
  double at(size_t i) const {
    return layout_ == Layout::kFloat32 ? static_cast<double>(floats_[i]) : doubles_[i];
  }
  // The values as doubles, in order (empty unless is_numeric()).
  std::vector<double> to_doubles() const;

  // sqrt(sum(x * x for x in v)) as the host that loaded the engine
  // evaluates it (host_sum.h: ints summed exactly, floats plainly or
  // compensated as its sum() does); 0.0 for the empty array. Meaningless
  // unless is_numeric().
  double magnitude() const { return magnitude_; }

  // The value as the file holds it (a new JSON value).
  json::Value to_value() const;
  // The kept value when the layout is kNone, else nullptr.
  const json::Value* raw() const { return raw_ ? &*raw_ : nullptr; }

  // The value's text in the file form: json.dumps of the value.
  std::string_view text() const;

  // Memory held by this vector (numbers, kept value, own text), for
  // reports. Text shared with a file buffer is not counted.
  size_t own_bytes() const;

 private:
  StoredVector() = default;
  void finish_numbers();  // magnitude_, all_zero_ from the numbers
  void format_text();
  // Keeps `text` as the value's text, or formats it when none is given.
  void take_text(std::optional<SharedText> text);

  Layout layout_ = Layout::kNone;
  bool numeric_ = false;
  bool all_zero_ = false;
  size_t size_ = 0;
  double magnitude_ = 0.0;
  std::vector<float> floats_;
  std::vector<double> doubles_;
  std::optional<json::Value> raw_;
  std::string own_text_;              // used when shared_text_ has no buffer
  SharedText shared_text_;
};

}  // namespace quarrin::vectors
