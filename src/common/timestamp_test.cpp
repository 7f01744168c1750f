#include "common/timestamp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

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
  EXPECT_THROW(iso_from_epoch_micros(int64_t{253402387200} * 1000000), ValueError);
}

}  // namespace
}  // namespace quarrin::timeutil
