#include "common/host_exit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>

namespace quarrin::host_exit {
namespace {

// The exit is for the process's life, so each case runs in a child of its
// own and answers by its exit status.
template <class Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A limit no passing case comes near: a case that waited for it would
// show as a hang, not as a pass.
constexpr std::chrono::minutes kNever{10};

TEST(HostExitTest, ExitWaitsForHostCallsBegunAndRefusesNewOnesButTheExitingThreads) {
  EXPECT_EQ(0, in_child([] {
    if (!claim_exit_handler() || claim_exit_handler()) return 1;
    std::atomic<bool> call_begun{false};
    std::atomic<bool> exit_done{false};
    std::atomic<int> failure{0};
    std::thread caller([&] {
      if (!begin_host_call()) failure = 2;
      call_begun = true;
      while (!host_calls_refused()) std::this_thread::yield();  // the exit has begun
      if (begin_host_call()) failure = 3;                        // a new call is refused
      if (exit_done) failure = 4;                                // the begun one is waited for
      end_host_call();
    });
    while (!call_begun) std::this_thread::yield();
    std::thread exiting([&] {
      begin_exit(kNever);
      exit_done = true;
      if (host_calls_refused() || !begin_host_call()) failure = 5;  // the exiting thread goes on
      end_host_call();
    });
    exiting.join();
    caller.join();
    return failure.load();
  }));
}

TEST(HostExitTest, TheProcesssExitWaitsForTheCoreCallsUnderWay) {
  EXPECT_EQ(0, in_child([] {
    std::atomic<bool> in_core{false};
    std::atomic<bool> waited{false};
    std::atomic<int> failure{0};
    std::thread caller([&] {
      enter_core();
      in_core = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (waited) failure = 1;  // the wait ended while the call was under way
      leave_core();
    });
    while (!in_core) std::this_thread::yield();
    wait_core_calls(kNever);
    waited = true;
    caller.join();
    return failure.load();
  }));
}

TEST(HostExitTest, TheProcesssExitDoesNotWaitForAThreadThatOnlyWaitsAndParksItWhenItsWaitEnds) {
  EXPECT_EQ(0, in_child([] {
    std::atomic<bool> waiting{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> went_on{false};
    std::thread caller([&] {
      enter_core();
      {
        Waiting wait;  // a service that answers only after the exit began
        waiting = true;
        while (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      went_on = true;  // into what the exit destroys
      leave_core();
    });
    caller.detach();
    while (!waiting) std::this_thread::yield();
    wait_core_calls(kNever);  // returns at once: the call only waits
    answered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return went_on ? 1 : 0;
  }));
}

TEST(HostExitTest, HostCodeInACoreCallIsAWaitForTheProcesssExit) {
  EXPECT_EQ(0, in_child([] {
    std::atomic<bool> in_host_code{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> went_on{false};
    std::thread caller([&] {
      enter_core();
      if (!begin_host_call()) return;  // a line printed through the host's stream
      in_host_code = true;
      while (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      end_host_call();  // the host finalized meanwhile: parked here
      went_on = true;
      leave_core();
    });
    caller.detach();
    while (!in_host_code) std::this_thread::yield();
    wait_core_calls(kNever);  // returns at once
    answered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return went_on ? 1 : 0;
  }));
}

TEST(HostExitTest, AThreadParkedInTheMiddleOfACallIsWaitedForByNeitherEndAndLetsGoOfItsGuardedLocks) {
  EXPECT_EQ(0, in_child([] {
    std::mutex slot;
    std::mutex other;
    std::atomic<bool> parking{false};
    std::thread caller([&] {
      enter_core();
      if (!begin_host_call()) return;  // host code in the middle of the call...
      enter_core();                    // ...that called the engine again
      std::lock_guard<std::mutex> kept(other);  // no guard names it: kept
      slot.lock();
      UnlockIfParked guard(slot);
      parking = true;
      park();  // where the finalizing host ended it
    });
    caller.detach();
    while (!parking) std::this_thread::yield();
    begin_exit(kNever);       // its host call is no longer counted
    wait_core_calls(kNever);  // nor its core call
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);  // a hang guard
    while (!slot.try_lock()) {
      if (std::chrono::steady_clock::now() > give_up) return 1;
      std::this_thread::yield();
    }
    slot.unlock();
    return other.try_lock() ? 2 : 0;
  }));
}

TEST(HostExitTest, NestedCallsAndWaitsCountTheThreadOnce) {
  EXPECT_EQ(0, in_child([] {
    enter_core();
    enter_core();  // host code that called the engine again
    wait_begins();
    wait_begins();
    wait_ends();
    wait_ends();
    leave_core();
    leave_core();
    if (in_core_call()) return 1;
    wait_core_calls(kNever);  // nothing under way: returns at once
    return 0;
  }));
}

TEST(HostExitTest, AForkedChildKeepsTheCallOfTheThreadThatForked) {
  EXPECT_EQ(0, in_child([] {
    claim_exit_handler();
    enter_core();  // the fork happens inside a core call
    const int child = in_child([] {
      if (!in_core_call()) return 1;
      leave_core();             // the call ends in the child too
      wait_core_calls(kNever);  // nothing under way: returns at once
      return 0;
    });
    leave_core();
    return child;
  }));
}

TEST(HostExitTest, AForkedChildWaitsForNoneOfTheParentsHostCalls) {
  EXPECT_EQ(0, in_child([] {
    claim_exit_handler();
    std::atomic<bool> begun{false};
    std::thread caller([&] {
      begin_host_call();
      begun = true;
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // never ends it
    });
    caller.detach();
    while (!begun) std::this_thread::yield();
    const int child = in_child([] {
      if (host_calls_refused()) return 1;
      begin_exit(kNever);  // returns at once: the call under way is the parent's
      return begin_host_call() ? 0 : 2;
    });
    return child;
  }));
}

TEST(HostExitTest, ACoreCallFromHostCodeIsWaitedForLikeAnyCall) {
  EXPECT_EQ(0, in_child([] {
    std::atomic<bool> nested{false};
    std::atomic<bool> nested_done{false};
    std::thread caller([&] {
      enter_core();
      if (!begin_host_call()) return;  // host code in the middle of the call...
      enter_core();                    // ...that called the engine again, which computes
      nested = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      nested_done = true;
      leave_core();     // back in the host code: a wait again
      end_host_call();  // the end began meanwhile: parked here
      leave_core();
    });
    caller.detach();
    while (!nested) std::this_thread::yield();
    wait_core_calls(kNever);
    return nested_done ? 0 : 1;
  }));
}

TEST(HostExitTest, AShareHandedToAnotherThreadIsCountedFromTheHandOff) {
  EXPECT_EQ(0, in_child([] {
    std::atomic<bool> share_done{false};
    hand_core();  // the caller hands a share, then only waits for it
    std::thread worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // not started yet
      adopt_core();
      share_done = true;
      leave_core();
    });
    wait_core_calls(kNever);
    const bool waited = share_done;
    worker.join();
    hand_core();
    drop_handed();  // a hand-off that found no thread counts nothing
    return waited && !in_core_call() ? 0 : 1;
  }));
}

TEST(HostExitTest, AnExitTheHostCarriesOnFromTakesHostCallsAgain) {
  EXPECT_EQ(0, in_child([] {
    claim_exit_handler();
    std::atomic<int> step{0};
    std::atomic<int> failure{0};
    std::thread other([&] {
      while (step != 1) std::this_thread::yield();
      if (begin_host_call()) failure = 1;  // refused while the exit runs
      step = 2;
      while (step != 3) std::this_thread::yield();
      if (!begin_host_call()) failure = 2;  // taken once it is over
      end_host_call();
    });
    begin_exit(kNever);
    step = 1;
    while (step != 2) std::this_thread::yield();
    end_exit();
    step = 3;
    other.join();
    if (exit_begun()) return 3;
    wait_core_calls(kNever);  // the process's end: for good
    end_exit();
    return failure ? failure.load() : (exit_begun() ? 0 : 4);
  }));
}

// Handlers that answer a failure of a call's own must not take the host's
// exit for one.
static_assert(!std::is_base_of_v<std::exception, HostExiting>);

}  // namespace
}  // namespace quarrin::host_exit
