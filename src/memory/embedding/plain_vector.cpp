#include "memory/embedding/plain_vector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>

#include "common/errors.h"
#include "common/host_sum.h"

namespace quarrin::embedding {

PlainVector PlainVector::from_doubles(std::span<const double> values) {
  std::vector<float> data;
  data.reserve(values.size());
  for (double v : values) data.push_back(static_cast<float>(v));
  return PlainVector(std::move(data));
}

PlainVector PlainVector::zeros(int64_t size) {
  if (size <= 0) return PlainVector();
  // Too many to ever allocate: the host's MemoryError, as `[0.0] * size`
  // gives, not the standard library's length error.
  if (static_cast<uint64_t>(size) > std::vector<float>().max_size()) throw std::bad_alloc();
  return PlainVector(std::vector<float>(static_cast<size_t>(size), 0.0f));
}

float PlainVector::at(int64_t index) const {
  int64_t n = static_cast<int64_t>(data_.size());
  int64_t i = index < 0 ? index + n : index;
  if (i < 0 || i >= n) throw IndexError("vector index out of range");
  return data_[static_cast<size_t>(i)];
}

std::vector<double> PlainVector::tolist() const { return std::vector<double>(data_.begin(), data_.end()); }

PlainVector PlainVector::divided_by(double scalar) const {
  if (data_.empty()) return PlainVector();
  if (scalar == 0.0) throw ZeroDivisionError("float division by zero");
  std::vector<float> out;
  out.reserve(data_.size());
  for (float x : data_) out.push_back(static_cast<float>(static_cast<double>(x) / scalar));
  return PlainVector(std::move(out));
}

bool PlainVector::all_zero() const {
  for (float x : data_) {
    if (x != 0.0f) return false;
  }
  return true;
}

double PlainVector::dot(const PlainVector& a, const PlainVector& b) {
  size_t n = std::min(a.data_.size(), b.data_.size());
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(a.data_[i]) * static_cast<double>(b.data_[i]);
  return sum;
}

double PlainVector::norm(const PlainVector& v) {
  return std::sqrt(host::sum_of_squares(v.data_.data(), v.data_.size()));
}

double cosine_similarity(const PlainVector& a, const PlainVector& b) {
  double norm_a = PlainVector::norm(a);
  double norm_b = PlainVector::norm(b);
  if (norm_a == 0.0 || norm_b == 0.0) return 0.0;
  return PlainVector::dot(a, b) / (norm_a * norm_b);
}

std::vector<double> batch_cosine_similarity(const PlainVector& query, const std::vector<VectorPtr>& docs) {
  if (docs.empty()) return {};
  if (PlainVector::norm(query) == 0.0) return std::vector<double>(docs.size(), 0.0);
  std::vector<double> out;
  out.reserve(docs.size());
  for (const VectorPtr& d : docs) out.push_back(cosine_similarity(query, *d));
  return out;
}

std::vector<double> batch_cosine_similarity(const PlainVector& query,
                                            const std::optional<std::vector<VectorPtr>>& docs) {
  if (!docs) return {};
  return batch_cosine_similarity(query, *docs);
}

}  // namespace quarrin::embedding
