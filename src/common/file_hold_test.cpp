#include "common/file_hold.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
  EXPECT_FALSE(FileHold().matches(first));

  FileHold moved = std::move(hold);
  EXPECT_FALSE(hold.held());  // NOLINT(bugprone-use-after-move): moved-from holds nothing
  EXPECT_TRUE(moved.matches(first));
  moved.reset();
  EXPECT_FALSE(moved.held());

  // Another identity at the path: the version held was replaced.
  FileHold again = FileHold::of(path_, first);
  EXPECT_FALSE(again.matches(other));
  EXPECT_FALSE(again.held());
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
  }
  // Once found replaced, the version held is let go of: nothing can vouch
  // for it any more.
  EXPECT_FALSE(hold.matches(*identity(path_)));
  EXPECT_FALSE(hold.held());
}

TEST_F(FileHoldTest, TheProcessKeepsAtMostItsBudgetOfHoldsAndLetsGoOfTheLeastUsed) {
  const size_t before = FileHold::held_count();
  std::vector<std::string> paths;
  std::vector<FileHold> holds;
  const size_t n = FileHold::kMaxHeld + 40;
  for (size_t i = 0; i < n; ++i) {
    paths.push_back(folder_.path() + "/f" + std::to_string(i));
    write_file_atomic(paths.back(), "x");
    holds.push_back(FileHold::of(paths.back(), *identity(paths.back())));
    // The first hold is used all along: the clock passes over it.
    if (i > 0) {
      EXPECT_TRUE(holds[0].matches(*identity(paths[0]))) << i;
    }
  }
  EXPECT_EQ(FileHold::held_count(), FileHold::kMaxHeld);
  size_t held = 0;
  for (const FileHold& h : holds) held += h.held() ? 1 : 0;
  EXPECT_EQ(held, FileHold::kMaxHeld - before);
  EXPECT_TRUE(holds[0].held());
  EXPECT_TRUE(holds.back().held());
  // A hold let go of no longer vouches for its file.
  EXPECT_FALSE(holds[1].held());
  EXPECT_FALSE(holds[1].matches(*identity(paths[1])));
  holds.clear();
  EXPECT_EQ(FileHold::held_count(), before);
}

TEST_F(FileHoldTest, ARemovedFileIsLetGoOfByItsOwner) {
  write_file_atomic(path_, "[1]");
  FileHold hold = FileHold::of(path_, *identity(path_));
  const size_t with_it = FileHold::held_count();
  hold.reset();
  EXPECT_EQ(FileHold::held_count(), with_it - 1);
  EXPECT_FALSE(hold.held());
}

}  // namespace
}  // namespace quarrin::files
