#include "common/import_prepare.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quarrin::import_prepare {

namespace {
// Filled by static initialisers, before any import can call prepare(): a
// fixed array, so registering allocates nothing.
constexpr size_t kMaxPreparers = 8;
std::array<std::atomic<void (*)()>, kMaxPreparers> g_preparers{};
std::atomic<size_t> g_count{0};
}  // namespace

void prepare() {
  const size_t n = g_count.load(std::memory_order_acquire);
  for (size_t i = 0; i < n && i < kMaxPreparers; ++i) {
    if (auto* run = g_preparers[i].load(std::memory_order_acquire)) run();
  }
}

bool on_import(void (*prepare)()) noexcept {
  const size_t at = g_count.fetch_add(1, std::memory_order_acq_rel);
  if (at >= kMaxPreparers) {
    std::fputs("import_prepare::on_import: more preparers than kMaxPreparers\n", stderr);
    std::abort();  // a build fault, met at load: raise kMaxPreparers
  }
  g_preparers[at].store(prepare, std::memory_order_release);
  return true;
}

}  // namespace quarrin::import_prepare
