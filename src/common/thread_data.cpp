#include "common/thread_data.h"

#include <exception>
#include <mutex>

namespace quarrin::thread_data {

namespace {
// One variable is enough: a thread's block holds all of the core's
// thread-local variables at once.
thread_local volatile int t_touched = 0;
}  // namespace

void touch() {
  t_touched = 1;
  // The C++ runtime's block: its exception globals and call_once state.
  (void)std::uncaught_exceptions();
  std::once_flag once;
  std::call_once(once, [] {});
}

}  // namespace quarrin::thread_data
