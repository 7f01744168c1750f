#include "common/file_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/errors.h"
#include "common/testing/temp_folder.h"

namespace quarrin::files {
namespace {

class FileIoTest : public ::testing::Test {
 protected:
  test_support::TempFolder folder_{"quarrin_file_io"};
  std::string dir_ = folder_.path();
};

TEST_F(FileIoTest, WriteReadIdentityAndMoveAside) {
  std::string f = dir_ + "/state.json";
  EXPECT_FALSE(identity(f).has_value());
  write_file_atomic(f, "one\r\ntwo");
  EXPECT_EQ(read_file(f), "one\r\ntwo");
  EXPECT_EQ(read_text(f), "one\ntwo");
  auto first = identity(f);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size, 8);
  write_file_atomic(f, "ONE\r\nTWO", Durability::kFsync);
  EXPECT_NE(identity(f), first);
  std::string moved = detail::move_aside_with_stamp(f, "S");
  EXPECT_EQ(moved, f + ".corrupt-S");
  EXPECT_FALSE(exists(f));
  EXPECT_EQ(list_dir_sorted(dir_), std::vector<std::string>{"state.json.corrupt-S"});
}

TEST_F(FileIoTest, AtomicTempNamesAreRecognised) {
  // A temp file that a crash leaves behind has exactly the writer's form.
  struct Case { const char* name; bool temp; };
  const Case cases[] = {
      {".main.tmp-123-0123456789ab", true},
      {"..tmp-1-abcdefabcdef", true},
      {".main.tmp-123-0123456789a", false},    // short random part
      {".main.tmp-123-0123456789AB", false},   // upper-case hex
      {".main.tmp--0123456789ab", false},      // no pid
      {"main.tmp-123-0123456789ab", false},    // no leading dot
      {".main", false},
      {"main", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_atomic_temp_name(c.name), c.temp) << c.name;
  // And what the writer leaves is such a name: fail the rename onto a folder.
  std::string target = dir_ + "/sub";
  make_dir(target);
  EXPECT_THROW(write_file_atomic(target, "x"), OSError);
  for (const std::string& name : list_dir(dir_)) EXPECT_FALSE(is_atomic_temp_name(name)) << name;
}

// Replaced files are let go on a background thread: every one of them is,
// the queue's limit included, and only the newest content is left.
TEST_F(FileIoTest, ReplacedFilesAreLetGo) {
  auto open_descriptors = [] { return list_dir("/proc/self/fd").size(); };
  std::string f = dir_ + "/records.json";
  write_file_atomic(f, "first");
  const size_t before = open_descriptors();
  for (int i = 0; i < 600; ++i) write_file_atomic(f, std::string(4096, 'a') + std::to_string(i));
  EXPECT_EQ(read_file(f), std::string(4096, 'a') + "599");
  // A wait for the closer, not a measure of it: it stops as soon as all are closed.
  for (int waited = 0; waited < 600 && open_descriptors() > before; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"records.json"});
}

TEST_F(FileIoTest, ErrorsCarryErrnoAndPath) {
  std::string missing = dir_ + "/missing";
  try {
    read_file(missing);
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.filename(), missing);
  }
  EXPECT_THROW(read_file(std::string("a\0b", 3)), ValueError);
  EXPECT_FALSE(exists(std::string("a\0b", 3)));
  EXPECT_FALSE(sha256_file_hex(dir_).has_value());
}

}  // namespace
}  // namespace quarrin::files
