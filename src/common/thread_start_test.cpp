#include "common/thread_start.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

namespace quarrin::thread_start {
namespace {

// What the started thread saw and did, read by the test.
std::atomic<bool> g_prepared{false};
std::atomic<int> g_seen_value{0};
std::atomic<bool> g_body_done{false};
std::atomic<bool> g_thread_data_freed{false};
char g_name[16] = "";
std::latch* g_go = nullptr;

// A thread-local object with a destructor: its end is part of the thread's.
struct EndsWithTheThread {
  int touched = 0;
  ~EndsWithTheThread() { g_thread_data_freed = true; }
};
thread_local EndsWithTheThread t_data;

// Slow on purpose: a start that returned before its thread's preparation
// was over would almost always be caught here.
void slow_prepare() noexcept {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ++t_data.touched;
  g_prepared = true;
}

struct Arg {
  int value;
  int pad[3];
};

void body(const void* arg) noexcept {
  g_go->wait();  // the starter changed its own Arg meanwhile
  g_seen_value = static_cast<const Arg*>(arg)->value;
  ::pthread_getname_np(::pthread_self(), g_name, sizeof g_name);
  g_body_done = true;
}

TEST(ThreadStart, ReturnsOnceTheThreadIsPreparedAndHandsItItsOwnArgument) {
  for (Ending ending : {Ending::kJoined, Ending::kDetached}) {
    SCOPED_TRACE(ending == Ending::kJoined ? "joined" : "detached");
    g_prepared = false;
    g_body_done = false;
    g_thread_data_freed = false;
    g_seen_value = 0;
    std::latch go(1);
    g_go = &go;
    Arg arg{7, {}};
    const Entry entry{"quarrin-test", &slow_prepare, &body, ending};
    const pthread_t thread = start(entry, arg);
    EXPECT_TRUE(g_prepared.load());
    arg.value = 8;
    go.count_down();
    if (ending == Ending::kJoined) {
      join(thread);
      // Over, not ending: its thread-local data went with it.
      EXPECT_TRUE(g_thread_data_freed.load());
    } else {
      while (!g_body_done) std::this_thread::yield();
    }
    EXPECT_EQ(g_seen_value.load(), 7);
    EXPECT_STREQ(g_name, "quarrin-test");
  }
}

TEST(ThreadStart, AnArgumentTooLargeStartsNothing) {
  unsigned char big[kArgBytes + 1] = {};
  const Entry entry{"quarrin-test", nullptr, &body, Ending::kJoined};
  EXPECT_THROW(start(entry, big, sizeof big), std::length_error);
}

}  // namespace
}  // namespace quarrin::thread_start
