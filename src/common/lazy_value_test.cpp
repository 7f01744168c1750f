#include "common/lazy_value.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace quarrin {
namespace {

// The exit status of a forked child running `body` (its answer), or -1 when
// it did not exit normally: killed by its alarm when it waited for good.
template <class Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);  // a hang ends the child, and fails the test, instead of the run
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A maker that tells it has begun, then waits until it is let go.
struct HeldMaker {
  std::atomic<bool> inside{false};
  std::atomic<bool> go{false};
  std::atomic<int> runs{0};

  std::string operator()() {
    runs.fetch_add(1);
    inside.store(true);
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return "parent's";
  }
  void wait_inside() const {
    while (!inside.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST(LazyValue, AChildForkedDuringTheMakingMakesItsOwn) {
  static constinit LazyValue<std::string> value;
  HeldMaker maker;
  std::thread making([&] { EXPECT_EQ(value.get(maker), "parent's"); });
  maker.wait_inside();
  // The fork catches the other thread inside the making: the child has no
  // thread to finish it, and must not wait for one.
  const int child = in_child([] { return value.get([] { return std::string("child's"); }) == "child's" ? 0 : 1; });
  maker.go.store(true);
  making.join();
  EXPECT_EQ(child, 0);
  // The parent keeps the value its own thread made.
  EXPECT_EQ(value.get([] { return std::string("again"); }), "parent's");
  EXPECT_EQ(maker.runs.load(), 1);
}

TEST(LazyValue, AChildOfAChildForkedDuringTheMakingMakesItsOwn) {
  static constinit LazyValue<std::string> value;
  HeldMaker maker;
  std::thread making([&] { value.get(maker); });
  maker.wait_inside();
  const int child = in_child([] {
    // A grandchild forked before the child makes it finds the making begun
    // two generations back.
    const int grandchild = in_child([] { return value.get([] { return std::string("g"); }) == "g" ? 0 : 1; });
    return grandchild == 0 && value.get([] { return std::string("c"); }) == "c" ? 0 : 1;
  });
  maker.go.store(true);
  making.join();
  EXPECT_EQ(child, 0);
}

TEST(LazyValue, AChildForkedAfterTheMakingKeepsTheValue) {
  static constinit LazyValue<std::string> value;
  value.get([] { return std::string("made"); });
  const int child = in_child([] { return value.get([] { return std::string("other"); }) == "made" ? 0 : 1; });
  EXPECT_EQ(child, 0);
}

TEST(LazyValue, ThreadsArrivingTogetherShareOneMaking) {
  static constinit LazyValue<std::string> value;
  std::atomic<int> runs{0};
  std::atomic<bool> start{false};
  std::vector<std::thread> threads;
  std::vector<const std::string*> seen(8, nullptr);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!start.load()) std::this_thread::yield();
      seen[i] = &value.get([&] {
        runs.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the others arrive meanwhile
        return std::string("one");
      });
    });
  }
  start.store(true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  for (const std::string* s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(LazyValue, AFailedMakingIsTriedAgainAndWaitersTakeItOver) {
  static constinit LazyValue<std::string> value;
  EXPECT_THROW(value.get([]() -> std::string { throw std::bad_alloc(); }), std::bad_alloc);
  // A thread that waited on the failed making makes the value itself.
  HeldMaker maker;
  std::atomic<bool> failed{false};
  std::thread failing([&] {
    try {
      value.get([&]() -> std::string {
        maker.inside.store(true);
        while (!maker.go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw std::bad_alloc();
      });
    } catch (const std::bad_alloc&) {
      failed.store(true);
    }
  });
  maker.wait_inside();
  std::string got;
  std::thread waiting([&] { got = value.get([] { return std::string("second"); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  maker.go.store(true);
  failing.join();
  waiting.join();
  EXPECT_TRUE(failed.load());
  EXPECT_EQ(got, "second");
  EXPECT_EQ(value.get([] { return std::string("third"); }), "second");
}

TEST(OnceGate, AChildForkedDuringAMakingTakesItOver) {
  static constinit OnceGate gate;
  ASSERT_TRUE(gate.begin());
  const int child = in_child([] {
    if (!gate.begin()) return 1;
    gate.finish();
    return gate.done() && !gate.begin() ? 0 : 2;
  });
  EXPECT_EQ(child, 0);
  EXPECT_FALSE(gate.done());  // the parent's making is still its own
  gate.finish();
  EXPECT_TRUE(gate.done());
}

}  // namespace
}  // namespace quarrin
