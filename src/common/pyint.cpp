#include "common/pyint.h"

#include <gmp.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>

#include "common/errors.h"

namespace quarrin::pyint {
namespace {

static_assert(sizeof(unsigned long) == sizeof(uint64_t) && sizeof(long) == sizeof(int64_t),
              "GMP's long must hold the 64-bit forms of an int");

// GMP cannot recover from an allocation that fails: its allocation
// functions must return memory or end the process, and an exception thrown
// through its frames is undefined. So the engine's functions fall back on a
// reserve that GMP hands back block by block, and a computation that needed
// it ends in std::bad_alloc once it is back out of GMP (ReserveWatch). The
// ints here are bounded by the host's digit limit, so one computation needs
// a few kilobytes; only a reserve exhausted too ends the process, as GMP's
// own functions would at the first failure.
namespace gmp_memory {

constexpr size_t kReserve = size_t{256} << 10;
constexpr size_t kAlign = alignof(std::max_align_t);

alignas(kAlign) unsigned char g_reserve[kReserve];
std::mutex g_mu;
size_t g_used = 0;  // guarded by g_mu: bytes handed out since the reserve was last empty
size_t g_live = 0;  // guarded by g_mu: blocks out
std::atomic<uint64_t> g_uses{0};

bool in_reserve(const void* p) {
  auto* b = static_cast<const unsigned char*>(p);
  return b >= g_reserve && b < g_reserve + kReserve;
}

void* from_reserve(size_t size) {
  const size_t rounded = (size + kAlign - 1) / kAlign * kAlign;
  std::lock_guard<std::mutex> lock(g_mu);
  if (rounded > kReserve - g_used) {
    static const char kMessage[] = "GMP: out of memory, and its reserve is spent\n";
    (void)!::write(2, kMessage, sizeof kMessage - 1);
    std::abort();
  }
  void* p = g_reserve + g_used;
  g_used += rounded;
  ++g_live;
  g_uses.fetch_add(1);
  return p;
}

void give_back(void* p) {
  (void)p;
  std::lock_guard<std::mutex> lock(g_mu);
  if (--g_live == 0) g_used = 0;
}

void* allocate(size_t size) {
  if (void* p = std::malloc(size)) return p;
  return from_reserve(size);
}

void* reallocate(void* p, size_t old_size, size_t new_size) {
  if (!in_reserve(p)) {
    if (void* q = std::realloc(p, new_size)) return q;
  }
  void* q = allocate(new_size);
  std::memcpy(q, p, std::min(old_size, new_size));
  if (in_reserve(p)) {
    give_back(p);
  } else {
    std::free(p);
  }
  return q;
}

void release(void* p, size_t) {
  if (in_reserve(p)) {
    give_back(p);
  } else {
    std::free(p);
  }
}

[[maybe_unused]] const bool g_installed = [] {
  mp_set_memory_functions(&allocate, &reallocate, &release);
  return true;
}();

}  // namespace gmp_memory

// Made before a computation with GMP, checked after it: std::bad_alloc when
// GMP had to take from the reserve meanwhile (in this or another thread).
class ReserveWatch {
 public:
  void check() const {
    if (gmp_memory::g_uses.load() != start_) throw std::bad_alloc();
  }

 private:
  uint64_t start_ = gmp_memory::g_uses.load();
};

// A GMP integer owned for a scope.
class Big {
 public:
  Big() { mpz_init(z_); }
  explicit Big(const json::Value& v) {
    if (!v.is_int()) throw TypeError(std::string("expected int, not ") + v.kind_name());
    if (v.is_big_int()) {
      mpz_init_set_str(z_, v.big_int_text().c_str(), 10);  // the text is canonical decimal
    } else if (v.is_big_unsigned()) {
      mpz_init_set_ui(z_, static_cast<unsigned long>(v.as_uint()));
    } else {
      mpz_init_set_si(z_, static_cast<long>(v.as_int()));
    }
  }
  ~Big() { mpz_clear(z_); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;

  mpz_ptr get() { return z_; }
  mpz_srcptr get() const { return z_; }

  // The int as a Value in its one canonical form.
  json::Value value() const {
    if (mpz_fits_slong_p(z_)) return json::Value(static_cast<int64_t>(mpz_get_si(z_)));
    if (mpz_sgn(z_) > 0 && mpz_sizeinbase(z_, 2) <= 64) return json::Value(static_cast<uint64_t>(mpz_get_ui(z_)));
    std::string text(mpz_sizeinbase(z_, 10) + 2, '\0');
    mpz_get_str(text.data(), 10, z_);
    text.resize(std::strlen(text.c_str()));
    return json::Value::from_int_text(text);
  }

 private:
  mpz_t z_;
};

void require_int(const json::Value& v) {
  if (!v.is_int()) throw TypeError(std::string("expected int, not ") + v.kind_name());
}

// Held as an int64_t (neither above INT64_MAX nor big).
bool small(const json::Value& v) { return !v.is_big_int() && !v.is_big_unsigned(); }

}  // namespace

json::Value add(const json::Value& a, const json::Value& b) {
  require_int(a);
  require_int(b);
  if (small(a) && small(b)) {
    int64_t sum;
    if (!__builtin_add_overflow(a.as_int(), b.as_int(), &sum)) return json::Value(sum);
  }
  ReserveWatch watch;
  Big x(a), y(b);
  mpz_add(x.get(), x.get(), y.get());
  json::Value sum = x.value();
  watch.check();
  return sum;
}

int compare(const json::Value& a, const json::Value& b) {
  require_int(a);
  require_int(b);
  if (small(a) && small(b)) return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
  ReserveWatch watch;
  Big x(a), y(b);
  const int c = mpz_cmp(x.get(), y.get());
  watch.check();
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_with_float(const json::Value& a, double b) {
  require_int(a);
  if (std::isinf(b)) return b > 0 ? -1 : 1;
  constexpr int64_t kExact = int64_t{1} << DBL_MANT_DIG;  // every int up to here is a double
  if (small(a) && a.as_int() >= -kExact && a.as_int() <= kExact) {
    const double x = static_cast<double>(a.as_int());
    return x < b ? -1 : x > b ? 1 : 0;
  }
  ReserveWatch watch;
  Big x(a);
  const int c = mpz_cmp_d(x.get(), b);  // exact
  watch.check();
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int sign(const json::Value& a) {
  require_int(a);
  if (a.is_big_int()) return a.big_int_text()[0] == '-' ? -1 : 1;
  if (a.is_big_unsigned()) return 1;
  return a.as_int() < 0 ? -1 : a.as_int() > 0 ? 1 : 0;
}

int64_t clamp_to_int64(const json::Value& a) {
  require_int(a);
  if (small(a)) return a.as_int();
  return sign(a) < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

namespace {

double true_divide_big(const json::Value& a, const json::Value& b) {
  Big x(a), y(b);
  if (mpz_sgn(y.get()) == 0) throw ZeroDivisionError("division by zero");
  const bool negate = (mpz_sgn(x.get()) < 0) != (mpz_sgn(y.get()) < 0);
  mpz_abs(x.get(), x.get());
  mpz_abs(y.get(), y.get());
  const long a_bits = static_cast<long>(mpz_sizeinbase(x.get(), 2));
  const long b_bits = static_cast<long>(mpz_sizeinbase(y.get(), 2));
  // Both exact as doubles: one correctly rounded division.
  if (a_bits <= DBL_MANT_DIG && b_bits <= DBL_MANT_DIG) {
    const double r = mpz_get_d(x.get()) / mpz_get_d(y.get());
    return negate ? -r : r;
  }
  if (mpz_sgn(x.get()) == 0) return negate ? -0.0 : 0.0;
  // Otherwise an integer quotient of DBL_MANT_DIG + 2 or + 3 bits (fewer in
  // the subnormal range) with a sticky bit for what was cut, rounded half to
  // even by hand and scaled exactly: the host's own method.
  const long diff = a_bits - b_bits;
  if (diff > DBL_MAX_EXP) throw OverflowError("integer division result too large for a float");
  if (diff < DBL_MIN_EXP - DBL_MANT_DIG - 1) return negate ? -0.0 : 0.0;
  const long shift = std::max(diff, static_cast<long>(DBL_MIN_EXP)) - DBL_MANT_DIG - 2;
  bool inexact = false;
  if (shift <= 0) {
    mpz_mul_2exp(x.get(), x.get(), static_cast<mp_bitcnt_t>(-shift));
  } else {
    inexact = mpz_scan1(x.get(), 0) < static_cast<mp_bitcnt_t>(shift);
    mpz_tdiv_q_2exp(x.get(), x.get(), static_cast<mp_bitcnt_t>(shift));
  }
  Big rem;
  mpz_tdiv_qr(x.get(), rem.get(), x.get(), y.get());
  inexact = inexact || mpz_sgn(rem.get()) != 0;
  const long q_bits = static_cast<long>(mpz_sizeinbase(x.get(), 2));
  const long extra_bits = std::max(q_bits, static_cast<long>(DBL_MIN_EXP) - shift) - DBL_MANT_DIG;
  uint64_t q = mpz_get_ui(x.get());  // below 2**57
  const uint64_t mask = uint64_t{1} << (extra_bits - 1);
  q |= inexact ? 1 : 0;
  if ((q & mask) && (q & (3 * mask - 1))) q += mask;
  q &= ~(2 * mask - 1);
  const double dq = static_cast<double>(q);  // exact: the cut bits are zero
  if (shift + q_bits >= DBL_MAX_EXP &&
      (shift + q_bits > DBL_MAX_EXP || dq == std::ldexp(1.0, static_cast<int>(q_bits)))) {
    throw OverflowError("integer division result too large for a float");
  }
  const double r = std::ldexp(dq, static_cast<int>(shift));
  return negate ? -r : r;
}

}  // namespace

double true_divide(const json::Value& a, const json::Value& b) {
  ReserveWatch watch;
  const double r = true_divide_big(a, b);
  watch.check();
  return r;
}

}  // namespace quarrin::pyint
