#include "common/thread_start.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "common/host_exit.h"

namespace quarrin::thread_start {

namespace {

// The start's hand-over, on the starter's stack: it lives until the new
// thread says it is past its start, and not a moment longer.
struct Handover {
  Handover(const Entry* entry_in, const void* arg_in, size_t size_in) : entry(entry_in), arg(arg_in), size(size_in) {}

  const Entry* entry;
  const void* arg;
  size_t size;
  std::mutex mu;
  std::condition_variable started;
  bool ready = false;  // guarded by mu
};

void* thread_main(void* start) noexcept {
  auto* handover = static_cast<Handover*>(start);
  const Entry entry = *handover->entry;
  alignas(std::max_align_t) unsigned char arg[kArgBytes];
  std::memcpy(arg, handover->arg, handover->size);
  // The kernel keeps 15 bytes of a name; a longer one is refused, and the
  // thread goes unnamed.
  ::pthread_setname_np(::pthread_self(), entry.name);
  if (entry.prepare != nullptr) entry.prepare();
  {
    std::lock_guard<std::mutex> lock(handover->mu);
    handover->ready = true;
    // Under the lock: once it is released the starter may return, and the
    // hand-over goes with its stack.
    handover->started.notify_one();
  }
  entry.body(arg);
  return nullptr;
}

}  // namespace

pthread_t start(const Entry& entry, const void* arg, size_t size) {
  if (size > kArgBytes) throw std::length_error("a thread's start argument is too large");
  pthread_t thread{};
  Handover handover{&entry, arg, size};
  pthread_attr_t attr;
  int err = ::pthread_attr_init(&attr);
  if (err == 0) {
    if (entry.ending == Ending::kDetached) err = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (err == 0) err = ::pthread_create(&thread, &attr, &thread_main, &handover);
    ::pthread_attr_destroy(&attr);
  }
  if (err != 0) throw std::system_error(err, std::generic_category(), "cannot start a thread");
  std::unique_lock<std::mutex> lock(handover.mu);
  host_exit::marked_wait(lock, [&] { handover.started.wait(lock, [&] { return handover.ready; }); });
  return thread;
}

void join(pthread_t thread) noexcept {
  host_exit::marked_wait([&] { ::pthread_join(thread, nullptr); });
}

}  // namespace quarrin::thread_start
