/*
 * Exercises the leftover code against real files in a temporary folder, from name parsing up to
 * whole sweeps. The sweep tests plant entries whose names carry either this process's id, which is
 * surely alive, or an id no process can have, and then check the returned count and what is still
 * on disk. Age is simulated by handing the sweep a later time rather than by waiting or changing
 * file times. The record of swept roots is shared by the whole process, so its test makes fresh
 * folders of its own.
 */
#include "common/leftovers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/paths.h"
#include "common/testing/temp_folder.h"

namespace quarrin::files {
namespace {

int64_t now_ns() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The cast comes before the multiplication so that the product is computed in 64 bits whatever
  // the width of time_t.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class LeftoversTest : public ::testing::Test {
 protected:
  std::string at(std::string_view name) const { return paths::join(dir_, name); }
  void touch(std::string_view name) const { write_file_atomic(at(name), "x"); }

  test_support::TempFolder folder_{"quarrin_leftovers"};
  // Initialised from folder_, so it must stay declared after it.
  std::string dir_ = folder_.path();
  std::string own_ = std::to_string(::getpid());
};

TEST_F(LeftoversTest, NamesOfTheEnginesOwnForms) {
  EXPECT_EQ(atomic_temp_writer(".a.json.tmp-123-0123456789ab"), 123);
  // The largest 32-bit id is accepted; the list below holds the next number, 2147483648, which
  // must be refused rather than wrap.
  EXPECT_EQ(atomic_temp_writer("..a.tmp-2147483647-0123456789ab"), 2147483647);
  EXPECT_EQ(aside_writer(".agent.deleting-77-abcdefabcdef"), 77);
  // Each name breaks one rule: leading zero, zero id, id too large, non-digit, uppercase hex, no
  // leading dot, empty NAME, eleven hex digits, the aside form.
  for (std::string_view other : {".a.tmp-0123-0123456789ab", ".a.tmp-0-0123456789ab", ".a.tmp-2147483648-0123456789ab",
                                 ".a.tmp-x1-0123456789ab", ".a.tmp-1-0123456789AB", "a.tmp-1-0123456789ab",
                                 "..tmp-1-0123456789ab", ".a.tmp-1-0123456789a", ".a.deleting-1-0123456789ab"}) {
    EXPECT_FALSE(atomic_temp_writer(other).has_value()) << other;
  }
  for (std::string_view other : {".a.deleting--0123456789ab", "a.deleting-1-0123456789ab", "..deleting-1-0123456789ab",
                                 ".a.deleting-1-0123456789abc", ".a.tmp-1-0123456789ab"}) {
    EXPECT_FALSE(aside_writer(other).has_value()) << other;
  }
  // Built names read back as this process's.
  const std::string name = aside_name("agent");
  EXPECT_EQ(aside_writer(name), ::getpid());
  EXPECT_EQ(name.rfind(".agent.deleting-" + own_ + "-", 0), 0u);
  EXPECT_NE(aside_name("agent"), name);
  // With the name cut to 200 bytes, the longest result is 1 + 200 + 10 + 10 + 1 + 12 = 234 bytes
  // for a ten-digit id, within the usual 255-byte limit.
  EXPECT_EQ(aside_writer(aside_name(std::string(300, 'n'))), ::getpid());
  EXPECT_LE(aside_name(std::string(300, 'n')).size(), 255u);
}

TEST_F(LeftoversTest, ALiveWritersLeftoverGoesOnlyAfterAnHour) {
  const std::string temp = ".x.tmp-" + own_ + "-0123456789ab";
  const std::string aside = ".a.deleting-" + own_ + "-0123456789ab";
  touch(temp);
  make_dir(at(aside));
  touch(paths::join(aside, "f"));
  EXPECT_EQ(detail::sweep_folder_at(dir_, now_ns()), 0u);
  // Pretends 59 minutes have passed; the spare minute absorbs the time the test itself takes.
  EXPECT_EQ(detail::sweep_folder_at(dir_, now_ns() + kLeftoverAgeNs - 60'000'000'000), 0u);
  EXPECT_TRUE(exists(at(temp)) && exists(at(aside)));
  // The clock is read after both entries were written, so they count as at least an hour old.
  EXPECT_EQ(detail::sweep_folder_at(dir_, now_ns() + kLeftoverAgeNs), 2u);
  EXPECT_FALSE(exists(at(temp)) || exists(at(aside)));
}

TEST_F(LeftoversTest, ThePidOfNoProcessGoesAtOnce) {
  // pid_max is at most 2^22 on Linux: no process can have this id.
  const std::string temp = ".x.tmp-99999999-0123456789ab";
  touch(temp);
  touch(".x.tmp-99999999-0123456789ab.json");  // not the form
  EXPECT_EQ(sweep_folder(dir_), 1u);
  EXPECT_FALSE(exists(at(temp)));
  EXPECT_TRUE(exists(at(".x.tmp-99999999-0123456789ab.json")));
  EXPECT_EQ(sweep_folder(at("missing")), 0u);
  EXPECT_EQ(sweep_folder(at(".x.tmp-99999999-0123456789ab.json")), 0u);  // a file, not a folder
}

TEST_F(LeftoversTest, LinksAreNeverFollowedNorRemoved) {
  test_support::TempFolder outside("quarrin_leftovers_outside");
  write_file_atomic(paths::join(outside.path(), "keep"), "k");
  const std::string link_file = ".x.tmp-99999999-0123456789ab";
  const std::string link_folder = ".a.deleting-99999999-0123456789ab";
  ASSERT_EQ(::symlink(paths::join(outside.path(), "keep").c_str(), at(link_file).c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), at(link_folder).c_str()), 0);
  // Unused id and two hours of age: only being symlinks keeps these entries.
  EXPECT_EQ(detail::sweep_folder_at(dir_, now_ns() + 2 * kLeftoverAgeNs), 0u);
  struct stat st;
  // lstat looks at the link itself, where stat would report on its target.
  EXPECT_EQ(::lstat(at(link_file).c_str(), &st), 0);
  EXPECT_EQ(::lstat(at(link_folder).c_str(), &st), 0);
  EXPECT_EQ(read_file(paths::join(outside.path(), "keep")), "k");
}

TEST_F(LeftoversTest, RemoveFolderAsideLeavesNoTrace) {
  make_dirs(at("agents/a/deep"));
  touch("agents/a/deep/x");
  touch("agents/a/y");
  EXPECT_TRUE(remove_folder_aside(at("agents/a"), dir_));
  EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"agents"});
  EXPECT_TRUE(list_dir(at("agents")).empty());
  EXPECT_FALSE(remove_folder_aside(at("agents/a"), dir_));
  // A missing parent counts as nothing there, too.
  EXPECT_FALSE(remove_folder_aside(at("agents/a/b"), dir_));
  touch("agents/f");
  try {
    remove_folder_aside(at("agents/f"), dir_);
    FAIL() << "a file was removed as a folder";
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ENOTDIR);
    // The error names the path as given, not an aside name, since the check precedes the rename.
    EXPECT_EQ(e.filename(), at("agents/f"));
  }
  // The explicit length keeps the NUL byte inside the string; without it the path would be just
  // "a".
  EXPECT_THROW(remove_folder_aside(std::string("a\0b", 3), dir_), ValueError);
}

TEST_F(LeftoversTest, TheRecordOfSweptRootsKeepsTheLatestOnly) {
  // Kept while the test runs, so no folder's identity is handed to another.
  std::vector<std::string> roots;
  // The <= makes 257 folders for 256 places, so recording root256 pushes out root0 while root1
  // stays.
  for (size_t i = 0; i <= detail::kSweptRootsKept; ++i) {
    roots.push_back(at("root" + std::to_string(i)));
    make_dir(roots.back(), false);
    EXPECT_TRUE(first_sweep_in_process(roots.back()));
  }
  EXPECT_FALSE(first_sweep_in_process(roots.back()));
  EXPECT_FALSE(first_sweep_in_process(roots.back() + "/../root1"));  // another spelling
  // The oldest was let go: its next opening sweeps it whole again, and a
  // live writer's file there stays as on any first sweep.
  const std::string live = paths::join(roots.front(), ".a.json.tmp-" + own_ + "-0123456789ab");
  write_file_atomic(live, "x");
  EXPECT_TRUE(first_sweep_in_process(roots.front()));
  EXPECT_EQ(sweep_store_root(roots.front()), 0u);
  EXPECT_TRUE(exists(live));
}

}  // namespace
}  // namespace quarrin::files
