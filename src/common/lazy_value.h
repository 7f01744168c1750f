// A process-wide value made on its first use, which a fork can never leave
// half made for the child.
//
// A function-local static is guarded by the C++ runtime's one-time guard:
// a thread that finds it "in progress" waits for the thread making it. When
// the host forks while another thread is making one, the child's copy of
// the guard stays "in progress" with no thread left to finish it, and the
// child's first use waits for good. The same holds for any one-time flag
// that does not know about fork. A LazyValue marks its making with the fork
// generation (after_fork.h) of the process that began it: a child finds
// either the finished value or a making begun in an older generation, whose
// thread is gone, and makes the value afresh itself (the parent's half-made
// one is left alone, never used).
//
// Use it as a function-local static; it is constant-initialised and never
// destroyed, so it has no guard of its own and no exit-time destructor
// (threads may still use the value while the process exits):
//
//   const regex::Regex& call_pattern() {
//     static constinit LazyValue<regex::Regex> re;
//     return re.get([] { return regex::Regex(R"((\w+)\s*\()"); });
//   }
//
// `make` runs at most once per process to completion. If it throws, the
// exception reaches the caller and the next get() tries again. Making one
// value must not need the value itself.
//
// Thread safety: get() may be called from any thread; callers that come
// while another thread makes the value wait for it (without the GIL in
// mind: `make` must not need the GIL, or the waiters must not hold it).
#pragma once

#include <atomic>
#include <new>
#include <type_traits>

namespace quarrin {

// The state of one making: not begun, begun in some fork generation, or
// done. Constant-initialised, trivially destructible. LazyValue's core, for
// a value that lives in storage of its own:
//
//   static constinit OnceGate gate;
//   if (!gate.done() && gate.begin()) { make it (noexcept); gate.finish(); }
class OnceGate {
 public:
  constexpr OnceGate() noexcept = default;
  OnceGate(const OnceGate&) = delete;
  OnceGate& operator=(const OnceGate&) = delete;

  bool done() const noexcept { return state_.load(std::memory_order_acquire) == kDone; }
  // True when the caller is to make the value now (then finish() or
  // abandon()); false once it is made, by this thread's wait or before.
  bool begin() noexcept;
  void finish() noexcept;
  void abandon() noexcept;

 private:
  static constexpr unsigned kIdle = 0;
  static constexpr unsigned kDone = 1;
  // Begun in fork generation g: 2 + 2 * g (wrapping, never 0 or 1).
  std::atomic<unsigned> state_{kIdle};
};

template <class T>
class LazyValue {
 public:
  constexpr LazyValue() noexcept = default;
  LazyValue(const LazyValue&) = delete;
  LazyValue& operator=(const LazyValue&) = delete;

  // The value, made by `make()` (which returns a T) on the first call.
  // Throws what `make` throws (std::bad_alloc when the value cannot be
  // allocated).
  template <class Make>
  T& get(Make&& make) {
    if (gate_.done()) return *value_;
    if (gate_.begin()) {
      try {
        value_ = new T(make());
      } catch (...) {
        gate_.abandon();
        throw;
      }
      gate_.finish();
    }
    return *value_;
  }

 private:
  OnceGate gate_;
  T* value_ = nullptr;  // written before the gate's release, read after its acquire
};

}  // namespace quarrin
