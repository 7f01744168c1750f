#include "common/file_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/file_io.h"
#include "common/testing/temp_folder.h"

namespace quarrin::files {
namespace {

class FileHoldTest : public ::testing::Test {
 protected:
  test_support::TempFolder folder_{"quarrin_file_hold"};
  std::string path_ = folder_.path() + "/data.json";
};

TEST_F(FileHoldTest, HoldsOnlyTheVersionAsked) {
  write_file_atomic(path_, "[1]");
  const FileIdentity first = *identity(path_);
  FileIdentity other = first;
  other.size += 1;
  EXPECT_FALSE(FileHold::of(path_, other).held());
  EXPECT_FALSE(FileHold::of(folder_.path() + "/missing", first).held());
  EXPECT_FALSE(FileHold::of(std::string("a\0b", 3), first).held());

  FileHold hold = FileHold::of(path_, first);
  ASSERT_TRUE(hold.held());
  EXPECT_TRUE(hold.matches(first));
  EXPECT_FALSE(hold.matches(other));
  EXPECT_FALSE(FileHold().matches(first));

  FileHold moved = std::move(hold);
  EXPECT_FALSE(hold.held());  // NOLINT(bugprone-use-after-move): moved-from holds nothing
  EXPECT_TRUE(moved.matches(first));
  moved.reset();
  EXPECT_FALSE(moved.held());
}

TEST_F(FileHoldTest, AHeldFileKeepsItsInodeNumberFromAnyOtherFile) {
  // Rewritten by rename again and again, the file never gets the held
  // version's number back, though it would without the hold (ext4 hands a
  // freed number out at once).
  write_file_atomic(path_, "[1]");
  const FileIdentity held_version = *identity(path_);
  FileHold hold = FileHold::of(path_, held_version);
  ASSERT_TRUE(hold.held());
  for (int round = 0; round < 20; ++round) {
    write_file_atomic(path_, "[" + std::to_string(round) + "]");
    EXPECT_NE(identity(path_)->inode, held_version.inode);
    EXPECT_FALSE(hold.matches(*identity(path_)));
  }
}

}  // namespace
}  // namespace quarrin::files
