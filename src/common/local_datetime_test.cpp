#include "common/local_datetime.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "common/errors.h"

namespace quarrin::timeutil {
namespace {

TEST(LocalDateTime, MinusDaysKeepsTheTimeOfDay) {
  const LocalDateTime t{2024, 3, 1, 23, 59, 58, 7};
  EXPECT_EQ(iso_text(minus_days(t, 0)), "2024-03-01T23:59:58.000007");
  EXPECT_EQ(iso_text(minus_days(t, 1)), "2024-02-29T23:59:58.000007");
  EXPECT_EQ(iso_text(minus_days(t, 30)), "2024-01-31T23:59:58.000007");
  EXPECT_EQ(iso_text(minus_days(LocalDateTime{2026, 1, 3, 0, 0, 0, 0}, 7)), "2025-12-27T00:00:00");
  EXPECT_THROW(minus_days(LocalDateTime{1, 1, 3, 0, 0, 0, 0}, 7), ValueError);
}

// Naive arithmetic: every day 86400 seconds, whatever the zone counts.
TEST(LocalDateTime, MinusMicrosIsWallClockArithmetic) {
  const LocalDateTime t{2017, 1, 1, 0, 0, 0, 0};
  const struct {
    int64_t micros;
    const char* iso;
  } cases[] = {
      {0, "2017-01-01T00:00:00"},
      {1, "2016-12-31T23:59:59.999999"},
      {1000000, "2016-12-31T23:59:59"},
      {-1, "2017-01-01T00:00:00.000001"},
      {86400LL * 1000000 * 30 + 500000, "2016-12-01T23:59:59.500000"},
      {-86400LL * 1000000 * 366, "2018-01-02T00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso_text(minus_micros(t, c.micros)), c.iso) << c.micros;
  EXPECT_EQ(iso_text(minus_micros(LocalDateTime{2024, 3, 1, 12, 0, 0, 0}, 86400LL * 1000000)),
            "2024-02-29T12:00:00");
  // Out of years 1..9999, however far, is refused, never wrapped.
  EXPECT_THROW(minus_micros(LocalDateTime{1, 1, 1, 0, 0, 0, 0}, 1), ValueError);
  EXPECT_THROW(minus_micros(LocalDateTime{9999, 12, 31, 23, 59, 59, 999999}, -1), ValueError);
  EXPECT_THROW(minus_micros(LocalDateTime{9999, 12, 31, 0, 0, 0, 0}, -9000000000000000000LL), ValueError);
  EXPECT_THROW(minus_micros(t, INT64_MIN), ValueError);
  EXPECT_THROW(minus_micros(t, INT64_MAX), ValueError);
}

struct Case {
  const char* text;
  const char* iso;  // nullptr: refused
};

TEST(LocalDateTime, ReaderTakesTheIsoFormsAndRefusesTheRest) {
  const Case cases[] = {
      {"2026-12-14", "2026-12-14T00:00:00"},
      {"2026-12-14T15:30:12", "2026-12-14T15:30:12"},
      {"2026-12-14T15:30:12.000100", "2026-12-14T15:30:12.000100"},
      {"2026-12-14 15:30", "2026-12-14T15:30:00"},
      {"2026-12-14T15", "2026-12-14T15:00:00"},
      {"2026-12-14T153012", "2026-12-14T15:30:12"},
      {"2026-12-14T15:30:12.5", "2026-12-14T15:30:12.500000"},
      {"2026-12-14T15:30:12,1234567", "2026-12-14T15:30:12.123456"},
      {"2026-12-14T15:30:12+00:00", "2026-12-14T15:30:12"},
      {"2026-12-14T23:30:00-05:30", "2026-12-14T23:30:00"},
      {"2026-12-14T15:30:12+0530", "2026-12-14T15:30:12"},
      {"2026-12-14T15:30:12Z", "2026-12-14T15:30:12"},
      {"2024-02-29", "2024-02-29T00:00:00"},
      {"2023-02-29", nullptr},
      {"2026-13-01", nullptr},
      {"2026-12-14T24:00:00", nullptr},
      {"2026-12-14T15:60", nullptr},
      {"2026-12-14T15:30:12+24:00", nullptr},
      {"2026-12-14T15:30:12.", nullptr},
      {"2026-12-14T", nullptr},
      {"2026-12-14x15:30", nullptr},
      {"2026-12-14T15:30:12 extra", nullptr},
      {"26-12-14", nullptr},
      {"not a date", nullptr},
      {"", nullptr},
      {"0000-01-01", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<LocalDateTime> got = parse_iso_datetime(c.text);
    if (c.iso == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(iso_text(*got), c.iso) << c.text;
    }
  }
}

TEST(LocalDateTime, DateKeyOrdersCalendarDates) {
  EXPECT_LT((LocalDateTime{2025, 12, 31}).date_key(), (LocalDateTime{2026, 1, 1}).date_key());
  EXPECT_EQ((LocalDateTime{2026, 1, 1, 0}).date_key(), (LocalDateTime{2026, 1, 1, 23, 59}).date_key());
}

// The C library reads the zone under a lock of its own that no fork handler
// resets: a fork that caught another thread inside it would leave the
// child's first local time waiting for good. A thread reading the local
// time without pause is inside that lock for most of its time, so among
// the children forked meanwhile nearly every one would meet it held.
TEST(LocalDateTime, ChildrenForkedWhileAnotherThreadReadsTheLocalTimeReadItToo) {
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      local_now();
      reads.fetch_add(1);
    }
  });
  while (reads.load() == 0) std::this_thread::yield();
  int hung = 0;
  for (int i = 0; i < 50 && hung == 0; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(20);  // a hang ends the child, and fails the test, instead of the run
      ::_exit(local_now().year >= 1970 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++hung;
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(hung, 0);
}

}  // namespace
}  // namespace quarrin::timeutil
