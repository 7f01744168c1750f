// Printing never throws: a line that cannot be copied for lack of memory
// is lost, never the operation (a destructor, a C callback) that printed it.
#include <gtest/gtest.h>

#include <string>

#include "common/output.h"
#include "common/testing/failing_alloc.h"

namespace quarrin {
namespace {

using test_support::FailingAllocations;
using test_support::FailMode;

std::string g_last;

// Sinks that copy what they are given, as the host's do.
void copying_print(Stream, std::string_view line) { g_last = std::string(line); }
void copying_log(std::string_view, LogLevel, std::string_view message) { g_last = std::string(message); }

static_assert(noexcept(print_line(Stream::kStderr, "")));
static_assert(noexcept(log_message("", LogLevel::kError, "")));

TEST(OutputAllocation, ALineThatCannotBeCopiedIsLostNotThrown) {
  const std::string line(100, 'x');  // past any small-string buffer
  set_output_sink(OutputSink{&copying_print, &copying_log});
  size_t refused = 0;
  {
    FailingAllocations failing(0, FailMode::kFromNth);
    print_err(line);
    log_message("quarrin.test", LogLevel::kError, line);
    refused = failing.refused();
  }
  EXPECT_EQ(refused, 2u);
  EXPECT_EQ(g_last, "");
  print_out(line);
  EXPECT_EQ(g_last, line);
  set_output_sink(OutputSink{nullptr, nullptr});
}

TEST(OutputAllocation, TheDefaultSinkCopiesNothing) {
  set_output_sink(OutputSink{nullptr, nullptr});
  size_t refused = 0;
  {
    FailingAllocations failing(0, FailMode::kFromNth);
    log_message("quarrin.test", LogLevel::kWarning, "a warning through the default sink, expected in this output");
    refused = failing.refused();
  }
  EXPECT_EQ(refused, 0u);
}

}  // namespace
}  // namespace quarrin
