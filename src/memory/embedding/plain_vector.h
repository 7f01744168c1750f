// PlainVector: the engine's one vector type, an ordered run of 32-bit floats
// that never changes once made, and the vector arithmetic over it (dot
// product, norm, division by a number, cosine similarity).
//
// Elements are 32-bit; norms, dot products and similarities are 64-bit and
// summed in double precision from position 0 upwards: a dot product as the
// loop `dot += x * y`, a norm as the host's sum() of the squares (plain or
// compensated as the loading host's sum() is, host_sum.h).
//
// Thread safety: a PlainVector is immutable, so any number of threads may
// read one at once. Vectors are shared as VectorPtr (a shared pointer to a
// const vector): the embedding cache hands the same object to every caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quarrin::embedding {

class PlainVector {
 public:
  PlainVector() = default;
  // Takes the elements as they are.
  explicit PlainVector(std::vector<float> data) : data_(std::move(data)) {}

  // A vector of the given numbers, each rounded to the nearest 32-bit float.
  static PlainVector from_doubles(std::span<const double> values);
  // `size` zeros; an empty vector when `size` is 0 or less.
  // Throws std::bad_alloc (MemoryError) when `size` zeros cannot be held.
  static PlainVector zeros(int64_t size);

  size_t size() const { return data_.size(); }
  const std::vector<float>& data() const { return data_; }

  // The element at `index`; a negative index counts from the end.
  // Throws IndexError when the index falls outside the vector.
  float at(int64_t index) const;

  // Each element widened exactly to a double.
  std::vector<double> tolist() const;

  // A new vector whose element i is element i divided by `scalar`, rounded to
  // a 32-bit float. Throws ZeroDivisionError when `scalar` is 0 and the
  // vector is not empty (an empty vector divided by anything stays empty).
  PlainVector divided_by(double scalar) const;

  // True when every element is 0 (also for an empty vector).
  bool all_zero() const;

  // Sum of the products of the common positions, added one by one in a
  // plain loop; 0.0 when there are none.
  static double dot(const PlainVector& a, const PlainVector& b);
  // Euclidean length, sqrt(sum(x * x for x in v)); 0.0 for an empty vector.
  static double norm(const PlainVector& v);

 private:
  std::vector<float> data_;
};

using VectorPtr = std::shared_ptr<const PlainVector>;

inline VectorPtr share(PlainVector v) { return std::make_shared<const PlainVector>(std::move(v)); }

// dot(a, b) / (norm(a) * norm(b)), not clamped; 0.0 when either norm is 0.
double cosine_similarity(const PlainVector& a, const PlainVector& b);

// cosine_similarity(query, d) for each d in order; all 0.0 (without looking
// at the documents) when the query's norm is 0; empty for no documents.
// REQUIRES: no null pointer in `docs`.
std::vector<double> batch_cosine_similarity(const PlainVector& query, const std::vector<VectorPtr>& docs);
// The same where the documents may be absent (the host's None): no scores.
std::vector<double> batch_cosine_similarity(const PlainVector& query,
                                            const std::optional<std::vector<VectorPtr>>& docs);

}  // namespace quarrin::embedding
