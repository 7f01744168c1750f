/*
 * Checks the text made from fixed instants under zones chosen through TZ. Each change of TZ needs
 * a tzset() before the next conversion, and the leap-second test sets UTC again at its end because
 * the zone is state of the whole process.
 */
#include "common/timestamp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "common/errors.h"

namespace quarrin::timeutil {
namespace {

TEST(Timestamp, IsoFormInUtc) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(iso_from_epoch_micros(0), "1970-01-01T00:00:00");
  EXPECT_EQ(iso_from_epoch_micros(-1), "1969-12-31T23:59:59.999999");
  EXPECT_EQ(iso_from_epoch_micros(1797262212000100), "2026-12-14T15:30:12.000100");
  EXPECT_EQ(file_stamp_from_epoch_micros(1797262212000000), "20261214T153012.000000");
  // In UTC this is 10000-01-02T00:00:00, just past the last year allowed.
  EXPECT_THROW(iso_from_epoch_micros(int64_t{253402387200} * 1000000), ValueError);
}

// A zone that counts leap seconds gives 23:59:60 for the last one; the
// host's datetime shows it as 23:59:59, and the second after as 00:00:00.
TEST(Timestamp, LeapSecondReadsAsFiftyNine) {
  if (::access("/usr/share/zoneinfo/right/UTC", R_OK) != 0) GTEST_SKIP() << "right/UTC is not installed";
  ::setenv("TZ", "right/UTC", 1);
  ::tzset();
  // 1483228800 is 2017-01-01 without leap seconds; this zone also counts the 26 earlier ones,
  // which puts 23:59:60 at 1483228826.
  const int64_t leap = int64_t{1483228826} * 1000000;
  EXPECT_EQ(iso_from_epoch_micros(leap - 1000000), "2016-12-31T23:59:59");
  EXPECT_EQ(iso_from_epoch_micros(leap), "2016-12-31T23:59:59");
  EXPECT_EQ(iso_from_epoch_micros(leap + 250000), "2016-12-31T23:59:59.250000");
  EXPECT_EQ(file_stamp_from_epoch_micros(leap), "20161231T235959.000000");
  EXPECT_EQ(iso_from_epoch_micros(leap + 1000000), "2017-01-01T00:00:00");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

}  // namespace
}  // namespace quarrin::timeutil
