#include "common/stored_vector.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "common/errors.h"
#include "common/host_sum.h"
#include "common/json_writer.h"
#include "common/stored_nesting.h"

namespace quarrin::vectors {
namespace {

bool exactly_float32(double x) { return std::isnan(x) || static_cast<double>(static_cast<float>(x)) == x; }

// float(x) of an int, or an infinity of its sign where the host's float()
// overflows (its arithmetic then fails, and a failed score is 0).
double int_as_double(const json::Value& x) {
  try {
    return x.as_float();
  } catch (const OverflowError&) {
    return x.int_text()[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  }
}

// The host's sum(x * x for x in items) over ints, bools and floats: the sum
// stays an exact int until the first float term, then goes on as the host's
// float stage (host_sum.h): compensated from there when the host compensates
// and the exact int had stayed within a C long, plain otherwise. The square
// of an int beyond 64 bits is taken in doubles.
double host_sum_of_squares(const json::Array& items) {
  const host::SumRules rules = host::sum_rules();
  constexpr unsigned __int128 kLongMax = INT64_MAX;
  unsigned __int128 exact = 0;
  bool exact_ok = true;  // false once the exact sum left 128 bits
  bool in_long = true;   // every square and the sum so far within a C long
  double wide = 0.0;     // the int sum in doubles once exact_ok is false
  std::optional<host::HostSum> sum;  // from the first float term on
  for (const json::Value& x : items) {
    if (x.is_float()) {
      const double f = x.as_float();
      if (sum) {
        sum->add(f * f);
      } else {
        const double start = exact_ok ? static_cast<double>(exact) : wide;
        sum = host::HostSum::at_float(start + f * f, in_long, rules);
      }
      continue;
    }
    if (x.is_big_int()) {  // beyond 64 bits: in doubles (inf past the largest)
      const double f = int_as_double(x);
      if (sum) {
        sum->add_wide_int(f * f);
      } else {
        if (exact_ok) wide = static_cast<double>(exact);
        exact_ok = false;
        in_long = false;
        wide += f * f;
      }
      continue;
    }
    // int or bool: the square is an exact int
    unsigned __int128 magnitude;
    if (x.is_bool()) {
      magnitude = x.as_bool() ? 1 : 0;
    } else if (x.is_big_unsigned()) {
      magnitude = x.as_uint();
    } else {
      const int64_t v = x.as_int();
      magnitude = v < 0 ? static_cast<unsigned __int128>(-(static_cast<__int128>(v)))
                        : static_cast<unsigned __int128>(v);
    }
    const unsigned __int128 square = magnitude * magnitude;  // below 2**128
    if (sum) {
      if (square <= kLongMax) {
        sum->add_int(static_cast<int64_t>(square));
      } else {
        sum->add_wide_int(static_cast<double>(square));
      }
    } else if (exact_ok) {
      if (exact + square < exact) {  // past 128 bits: carry on in doubles
        exact_ok = false;
        in_long = false;
        wide = static_cast<double>(exact) + static_cast<double>(square);
      } else {
        exact += square;
        in_long = in_long && exact <= kLongMax;
      }
    } else {
      wide += static_cast<double>(square);
    }
  }
  if (sum) return sum->value();
  return exact_ok ? static_cast<double>(exact) : wide;
}

}  // namespace

StoredVectorPtr StoredVector::from_doubles(std::vector<double> values) {
  return from_parsed(std::move(values), std::nullopt);
}

StoredVectorPtr StoredVector::from_floats(std::vector<float> values, std::optional<SharedText> text) {
  std::shared_ptr<StoredVector> v(new StoredVector());
  v->layout_ = Layout::kFloat32;
  v->numeric_ = true;
  v->size_ = values.size();
  v->floats_ = std::move(values);
  v->finish_numbers();
  v->take_text(std::move(text));
  return v;
}

StoredVectorPtr StoredVector::from_parsed(std::vector<double> values, std::optional<SharedText> text) {
  std::shared_ptr<StoredVector> v(new StoredVector());
  v->numeric_ = true;
  v->size_ = values.size();
  bool all32 = true;
  for (double x : values) {
    if (!exactly_float32(x)) {
      all32 = false;
      break;
    }
  }
  if (all32) {
    v->layout_ = Layout::kFloat32;
    v->floats_.reserve(values.size());
    for (double x : values) v->floats_.push_back(static_cast<float>(x));
  } else {
    v->layout_ = Layout::kFloat64;
    v->doubles_ = std::move(values);
  }
  v->finish_numbers();
  v->take_text(std::move(text));
  return v;
}

StoredVectorPtr StoredVector::from_value(json::Value value) {
  if (value.is_array()) {
    bool all_floats = true;
    for (const json::Value& x : value.as_array()) {
      if (!x.is_float()) {
        all_floats = false;
        break;
      }
    }
    if (all_floats) {
      std::vector<double> values;
      values.reserve(value.as_array().size());
      for (const json::Value& x : value.as_array()) values.push_back(x.as_float());
      return from_doubles(std::move(values));
    }
  }
  std::shared_ptr<StoredVector> v(new StoredVector());
  v->layout_ = Layout::kNone;
  if (value.is_array()) {
    const json::Array& items = value.as_array();
    v->size_ = items.size();
    v->numeric_ = true;
    for (const json::Value& x : items) {
      if (!x.is_number() && !x.is_bool()) {
        v->numeric_ = false;
        break;
      }
    }
    if (v->numeric_) {
      v->doubles_.reserve(items.size());
      bool zero = true;
      for (const json::Value& x : items) {
        const double d = x.is_bool() ? (x.as_bool() ? 1.0 : 0.0) : x.is_int() ? int_as_double(x) : x.as_float();
        zero = zero && d == 0.0;
        v->doubles_.push_back(d);
      }
      v->all_zero_ = zero;
      v->magnitude_ = std::sqrt(host_sum_of_squares(items));
    }
  }
  v->raw_ = std::move(value);
  v->format_text();
  return v;
}

void StoredVector::finish_numbers() {
  double sum;
  bool zero = true;
  if (layout_ == Layout::kFloat32) {
    sum = host::sum_of_squares(floats_.data(), floats_.size());
    for (float f : floats_) zero = zero && f == 0.0f;
  } else {
    sum = host::sum_of_squares(doubles_.data(), doubles_.size());
    for (double x : doubles_) zero = zero && x == 0.0;
  }
  magnitude_ = std::sqrt(sum);
  all_zero_ = zero;
}

void StoredVector::take_text(std::optional<SharedText> text) {
  if (text) {
    shared_text_ = std::move(*text);
  } else {
    format_text();
  }
}

void StoredVector::format_text() {
  std::string& out = own_text_;
  out.clear();
  if (raw_) {
    // A kept value came from a caller, who is held to the write limit where
    // it is stored, or from a vector file, which may nest as deep as its
    // readers take.
    json::DumpOptions line = json::DumpOptions::line();
    line.max_depth = stored_nesting::kMaxStoredReadDepth - 1;
    json::write_to(out, *raw_, line);
    return;
  }
  out.reserve(size_ * 22 + 2);
  out.push_back('[');
  for (size_t i = 0; i < size_; ++i) {
    if (i != 0) out += ", ";
    json::write_float_to(out, at(i));
  }
  out.push_back(']');
}

std::string_view StoredVector::text() const {
  return shared_text_.owner ? shared_text_.view() : std::string_view(own_text_);
}

std::vector<double> StoredVector::to_doubles() const {
  if (!numeric_) return {};
  if (layout_ == Layout::kFloat32) return std::vector<double>(floats_.begin(), floats_.end());
  return doubles_;
}

json::Value StoredVector::to_value() const {
  if (raw_) return *raw_;
  json::Array items;
  items.reserve(size_);
  for (size_t i = 0; i < size_; ++i) items.emplace_back(at(i));
  return json::Value(std::move(items));
}

size_t StoredVector::own_bytes() const {
  size_t n = sizeof(StoredVector) + floats_.capacity() * sizeof(float) + doubles_.capacity() * sizeof(double) +
             own_text_.capacity();
  if (raw_) n += own_text_.size();  // a rough measure of the kept value: its text
  return n;
}

}  // namespace quarrin::vectors
