/*
 * Checks that a mark stops holding once its file is changed in place or its folder goes, and
 * survives changes that do not concern it. Each test works in a fresh temporary folder: it writes
 * a file, takes a mark, makes a change and asks again.
 */
#include "common/file_watch.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/file_io.h"
#include "common/testing/temp_folder.h"

namespace quarrin::files {
namespace {

class FileWatchTest : public ::testing::Test {
 protected:
  test_support::TempFolder folder_{"quarrin_file_watch"};
  std::string dir_ = folder_.path();
};

// Opening for both reading and writing neither creates nor truncates, so the inode stays the same;
// the stream's destructor flushes, so the change is made before this returns.
void write_in_place(const std::string& path, const std::string& text) {
  std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

TEST_F(FileWatchTest, SeesWritesThroughTheNameOnly) {
  const std::string f = dir_ + "/kept.json";
  const std::string other = dir_ + "/other.json";
  write_file_atomic(f, "[1]");
  write_file_atomic(other, "[1]");
  std::optional<WatchMark> mark = watch_mark(f);
  ASSERT_TRUE(mark);
  EXPECT_TRUE(unchanged_since(*mark));
  // Another file of the folder, and a file renamed over the name (a new
  // identity, which the cache sees by itself), change nothing.
  write_in_place(other, "[2]");
  write_file_atomic(f, "[3]");
  EXPECT_TRUE(unchanged_since(*mark));

  write_in_place(f, "[4]");
  EXPECT_FALSE(unchanged_since(*mark));
  std::optional<WatchMark> later = watch_mark(f);
  ASSERT_TRUE(later);
  EXPECT_TRUE(unchanged_since(*later));
  // A newer mark does not revive an older one: counts only grow.
  EXPECT_FALSE(unchanged_since(*mark));
}

TEST_F(FileWatchTest, TimesChangedAndFolderRemovedCountAsChanges) {
  const std::string sub = dir_ + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  const std::string f = sub + "/kept.json";
  write_file_atomic(f, "[1]");
  std::optional<WatchMark> mark = watch_mark(f);
  ASSERT_TRUE(mark);
  // Null times mean "now": the attributes change though no byte is written.
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), nullptr, 0), 0);
  EXPECT_FALSE(unchanged_since(*mark));

  // The earlier mark is already spent, so only a fresh one can show what the removal does.
  mark = watch_mark(f);
  ASSERT_TRUE(mark);
  std::remove(f.c_str());
  ASSERT_EQ(::rmdir(sub.c_str()), 0);
  EXPECT_FALSE(unchanged_since(*mark));
}

}  // namespace
}  // namespace quarrin::files
