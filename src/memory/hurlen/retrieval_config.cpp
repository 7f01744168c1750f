/*
 * Settings live in one array indexed by Field and guarded by one mutex. set() stores any JSON
 * value as it comes, and the typed readers copy it out through get(), then check and convert the
 * copy after the lock is released. A value of the wrong kind therefore surfaces at the reader, not
 * at the writer. Two readers called in a row lock separately, so they may see settings from
 * different moments.
 */
#include "memory/hurlen/retrieval_config.h"

#include <cmath>
#include <limits>
#include <string>

#include "common/errors.h"
#include "common/pyint.h"
#include "common/record.h"
#include "common/thread_annotations.h"

namespace quarrin::hurlen {

// Error texts index this table by Field, so its order must follow the enum; a swap would still
// compile but blame the wrong setting.
const std::array<std::string_view, RetrievalConfig::kFieldCount> RetrievalConfig::kNames = {
    "semantic_top_k",    "keyword_top_k",     "final_top_k",
    "semantic_weight",   "keyword_weight",    "enable_query_expansion",
    "enable_reflection", "max_reflection_rounds", "min_score_threshold"};

json::Value RetrievalConfig::default_value(Field field) {
  switch (field) {
    case kSemanticTopK: return json::Value(int64_t{10});
    case kKeywordTopK: return json::Value(int64_t{10});
    case kFinalTopK: return json::Value(int64_t{5});
    case kSemanticWeight: return json::Value(0.6);
    case kKeywordWeight: return json::Value(0.4);
    case kEnableQueryExpansion: return json::Value(false);
    case kEnableReflection: return json::Value(false);
    case kMaxReflectionRounds: return json::Value(int64_t{2});
    case kMinScoreThreshold: return json::Value(0.1);
    // kFieldCount and values outside the enum end here and give a null value.
    default: return json::Value();
  }
}

RetrievalConfig::RetrievalConfig() {
  for (size_t i = 0; i < kFieldCount; ++i) values_[i] = default_value(static_cast<Field>(i));
}

json::Value RetrievalConfig::get(Field field) const {
  std::lock_guard<quarrin::Mutex> guard(mu_);
  return values_.at(field);
}

void RetrievalConfig::set(Field field, json::Value value) {
  // Declared before the guard, so it is destroyed after the guard: the displaced value, which may
  // be large, is freed with the mutex already released.
  json::Value old;
  std::lock_guard<quarrin::Mutex> guard(mu_);
  old = std::move(values_.at(field));
  values_.at(field) = std::move(value);
}

namespace {

[[noreturn]] void wrong_kind(std::string_view name, const char* expected, const json::Value& v) {
  throw TypeError(std::string(name) + " must be " + expected + ", not " + v.kind_name());
}

// A count as the host's int() gives it, clamped into 64 bits: past that
// range only its side matters to the lists it cuts.
int64_t whole(const json::Value& v) {
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  if (v.is_int()) return pyint::clamp_to_int64(v);
  const double d = v.as_float();
  if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
  const double t = std::trunc(d);
  // 2^63 is exact as a double while the largest int64_t is not, hence >= here; -2^63 itself fits,
  // hence the strict < below. 1e19 gives the maximum, -2.7 gives -2.
  if (t >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (t < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(t);
}

}  // namespace

int64_t RetrievalConfig::final_top_k() const {
  const json::Value v = get(kFinalTopK);
  if (!v.is_bool() && !v.is_number()) wrong_kind(kNames[kFinalTopK], "a number", v);
  return whole(v);
}

double RetrievalConfig::weight(Field field) const {
  const json::Value v = get(field);
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  if (!v.is_number()) wrong_kind(kNames[field], "float", v);
  return v.as_float();
}

double RetrievalConfig::semantic_weight() const { return weight(kSemanticWeight); }
double RetrievalConfig::keyword_weight() const { return weight(kKeywordWeight); }

bool RetrievalConfig::enable_reflection() const { return record::truthy(get(kEnableReflection)); }

int64_t RetrievalConfig::max_reflection_rounds() const {
  const json::Value v = get(kMaxReflectionRounds);
  // Stricter than final_top_k(): 2.0 is refused here, while 5.9 is taken there as 5.
  if (!v.is_bool() && !v.is_int()) wrong_kind(kNames[kMaxReflectionRounds], "int", v);
  return whole(v);
}

}  // namespace quarrin::hurlen
