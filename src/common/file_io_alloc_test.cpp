// What a failed allocation leaves of a replacing write: the old file and
// std::bad_alloc, or the new file and no error. The replaced file's
// descriptor goes to the closer after the rename, when the write has
// happened; that hand-off must not fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/file_io.h"
#include "common/testing/failing_alloc.h"
#include "common/testing/temp_folder.h"

namespace quarrin::files {
namespace {

using test_support::FailMode;
using test_support::for_each_failed_allocation;

class ReplacedFileAllocation : public ::testing::TestWithParam<FailMode> {
 protected:
  // Puts "old" back in place without replacing the file: the closer is
  // first needed, and made, inside a run.
  void put_old() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "old", 3), 3);
    ::close(fd);
  }

  test_support::TempFolder folder_{"quarrin_file_io_alloc"};
  std::string path_ = folder_.path() + "/state.json";
};

TEST_P(ReplacedFileAllocation, AnErrorMeansTheOldFileStays) {
  put_old();
  const size_t runs = for_each_failed_allocation(
      GetParam(), [&] { write_file_atomic(path_, "new"); },
      [&](bool threw) {
        EXPECT_EQ(read_file(path_), threw ? "old" : "new");
        put_old();
      });
  EXPECT_GT(runs, 0u);
  // Every run's leftovers are gone: only the file itself is in the folder.
  EXPECT_EQ(list_dir(folder_.path()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplacedFileAllocation, ::testing::Values(FailMode::kOnlyNth, FailMode::kFromNth));

}  // namespace
}  // namespace quarrin::files
