#include "common/cpu_features.h"

#include <atomic>
#include <cstdlib>

namespace quarrin::cpu {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

struct State {
  bool avx2 = false;
  bool avx512f = false;
  std::string unknown;
};

State read_state() {
  State s;
#if defined(__x86_64__) || defined(__i386__)
  // (libgcc's answer includes the operating system's saving of the wide
  // registers, not only the processor's flag.)
  __builtin_cpu_init();
  s.avx2 = __builtin_cpu_supports("avx2") != 0;
  s.avx512f = s.avx2 && __builtin_cpu_supports("avx512f") != 0;
#endif
  const char* value = std::getenv(std::string(kDisableVariable).c_str());
  if (value != nullptr) {
    detail::Disabled off = detail::parse_disabled(value);
    s.avx2 = s.avx2 && !off.avx2;
    s.avx512f = s.avx512f && !off.avx512f;
    s.unknown = std::move(off.unknown);
  }
  return s;
}

// Made while the core loads, before the other files' load-time values (no
// thread or fork can run meanwhile), and never destroyed: threads may still
// pick kernels while the process exits.
struct Holder {
  const State* state = new State(read_state());
};
__attribute__((init_priority(200))) const Holder kHolder;

std::atomic<bool> warned{false};

}  // namespace

namespace detail {

Disabled parse_disabled(std::string_view value) {
  Disabled out;
  while (true) {
    const size_t comma = value.find(',');
    const std::string_view name = trim(value.substr(0, comma));
    if (same_name(name, "AVX2")) {
      out.avx2 = out.avx512f = true;
    } else if (same_name(name, "AVX512F")) {
      out.avx512f = true;
    } else if (!name.empty()) {
      if (!out.unknown.empty()) out.unknown += ",";
      out.unknown += name;
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace detail

bool usable(Feature feature) noexcept {
  switch (feature) {
    case Feature::kAvx2:
      return kHolder.state->avx2;
    case Feature::kAvx512f:
      return kHolder.state->avx512f;
  }
  return false;
}

std::string_view unknown_names() noexcept { return kHolder.state->unknown; }

bool claim_unknown_warning() noexcept { return !warned.exchange(true); }

}  // namespace quarrin::cpu
