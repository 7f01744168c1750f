// What a failed allocation leaves of a deflater: std::bad_alloc or the
// right stream, never an exception through zlib's frames or out of a
// destructor (zlib frees its blocks back to the stream's cache from
// deflateEnd, which a destructor calls while the failure unwinds).
#include <gtest/gtest.h>

#include <string>

#include "common/testing/failing_alloc.h"
#include "common/zlib_codec.h"
#include "memory/ostrel/text_deflater.h"

namespace quarrin::history {
namespace {

using test_support::FailMode;
using test_support::for_each_failed_allocation;

class TextDeflaterAllocation : public ::testing::TestWithParam<FailMode> {};

TEST_P(TextDeflaterAllocation, AStreamFinishesRightOrFails) {
  std::string head(40000, 'a');
  for (size_t i = 0; i < head.size(); i += 7) head[i] = static_cast<char>('a' + i % 23);
  const std::string more = "{\"mode\": \"fact\"}, ";
  const std::string tail = "]}";
  const std::string expected = codec::zlib_compress(head + more + tail);
  std::string got;
  const size_t runs = for_each_failed_allocation(
      GetParam(),
      [&] {
        TextDeflater deflater;
        deflater.append(head);
        got = deflater.finish_with(tail);  // a copy of the stream, ended and freed
        deflater.append(more);
        got = deflater.finish_with(tail);
      },
      [&](bool threw) {
        if (!threw) {
          EXPECT_EQ(got, expected);
        }
      });
  EXPECT_GT(runs, 0u);
}

TEST_P(TextDeflaterAllocation, TheReusedStreamCompressesRightAfterAFailure) {
  const std::string data(100000, 'q');
  const std::string expected = codec::zlib_compress(data);
  std::string got;
  for_each_failed_allocation(
      GetParam(), [&] { got = compress_with_reused_stream(data); },
      [&](bool threw) {
        if (!threw) {
          EXPECT_EQ(got, expected);
        }
        EXPECT_EQ(compress_with_reused_stream(data), expected);
      });
}

INSTANTIATE_TEST_SUITE_P(Modes, TextDeflaterAllocation, ::testing::Values(FailMode::kOnlyNth, FailMode::kFromNth));

}  // namespace
}  // namespace quarrin::history
