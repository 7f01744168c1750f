// RetrievalConfig: the retriever's nine settings, kept as the host gave them
// (unchecked) and read, with their type checks, where they are used; so a
// change between two calls is seen by the next one.
//
// Thread safety: any thread may read or set a field at any time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "common/json_value.h"
#include "common/thread_annotations.h"

namespace quarrin::hurlen {

class RetrievalConfig {
 public:
  enum Field : size_t {
    kSemanticTopK,
    kKeywordTopK,
    kFinalTopK,
    kSemanticWeight,
    kKeywordWeight,
    kEnableQueryExpansion,
    kEnableReflection,
    kMaxReflectionRounds,
    kMinScoreThreshold,
    kFieldCount
  };
  // The field names, in field order.
  static const std::array<std::string_view, kFieldCount> kNames;
  // The defaults, in field order.
  static json::Value default_value(Field field);

  RetrievalConfig();
  RetrievalConfig(const RetrievalConfig&) = delete;
  RetrievalConfig& operator=(const RetrievalConfig&) = delete;

  json::Value get(Field field) const;
  void set(Field field, json::Value value);

  // The count of results when the caller gives none: a number truncated
  // toward zero, clamped into 64 bits. Throws TypeError (not a number),
  // ValueError (NaN), OverflowError (infinite).
  int64_t final_top_k() const;
  // A number taken as a float. Throws TypeError.
  double semantic_weight() const;
  double keyword_weight() const;
  // The host's truth of the value.
  bool enable_reflection() const;
  // An integer (bool counts). Throws TypeError, ValueError (beyond 64 bits).
  int64_t max_reflection_rounds() const;

 private:
  double weight(Field field) const;

  mutable quarrin::Mutex mu_;
  std::array<json::Value, kFieldCount> values_;  // GUARDED_BY(mu_)
};

}  // namespace quarrin::hurlen
