#include "common/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

TEST_F(FileIoTest, NewFileWriteCreatesItsFolderAndKnowsItsIdentity) {
  std::string f = dir_ + "/ab/cdef";
  const std::string_view parts[] = {"x\x9c", "", "body", std::string_view("\x03\x00", 2)};
  FileIdentity written = write_new_file_atomic(f, parts);
  EXPECT_EQ(read_file(f), std::string("x\x9c" "body\x03\x00", 8));
  ASSERT_TRUE(identity(f).has_value());
  EXPECT_EQ(*identity(f), written);  // the rename changed nothing it holds
  // Into an existing folder, and over a file that appeared meanwhile.
  FileIdentity again = write_new_file_atomic(f, parts);
  EXPECT_NE(again, written);
  EXPECT_EQ(*identity(f), again);
  EXPECT_EQ(list_dir_sorted(dir_ + "/ab"), std::vector<std::string>{"cdef"});
  // A folder where the file should go fails, leaving no temporary file.
  make_dir(dir_ + "/ab/sub");
  EXPECT_THROW(write_new_file_atomic(dir_ + "/ab/sub", parts), OSError);
  EXPECT_EQ(list_dir_sorted(dir_ + "/ab"), (std::vector<std::string>{"cdef", "sub"}));
}

TEST_F(FileIoTest, CreatedFileKeepsTheFirstCopy) {
  std::string f = dir_ + "/ab/cdef";
  const std::string_view first[] = {"x\x9c", "first"};
  const std::string_view second[] = {"second"};
  // The folder is made; the identity is the file's.
  std::optional<FileIdentity> written = create_file_atomic(f, first);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(read_file(f), "x\x9c" "first");
  EXPECT_EQ(identity(f), written);
  // A file already there stays as it was, and no temporary file is left.
  EXPECT_EQ(create_file_atomic(f, second), std::nullopt);
  EXPECT_EQ(read_file(f), "x\x9c" "first");
  EXPECT_EQ(identity(f), written);
  EXPECT_EQ(list_dir_sorted(dir_ + "/ab"), std::vector<std::string>{"cdef"});
  // A name that resolves to nothing is no file: a dangling symlink is replaced.
  std::string g = dir_ + "/ab/ghij";
  ASSERT_EQ(::symlink("missing", g.c_str()), 0);
  written = create_file_atomic(g, second);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(read_file(g), "second");
  struct stat st;
  ASSERT_EQ(::lstat(g.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(list_dir_sorted(dir_ + "/ab"), (std::vector<std::string>{"cdef", "ghij"}));
}

// Parts written one after the other, whatever their sizes and counts: many
// to a system call, past the batch limit, and a huge one on its own.
TEST_F(FileIoTest, PartsOfEverySizeAreWrittenInOrder) {
  struct Mix {
    const char* name;
    size_t count;
    size_t (*size_of)(size_t i);
  };
  const Mix mixes[] = {
      {"short ones past many batches", 20000, [](size_t i) { return 1 + i % 60; }},
      {"short between long", 3000, [](size_t i) { return i % 2 ? size_t{4} : 300 + i % 7000; }},
      {"with empty and huge parts", 1200,
       [](size_t i) { return i % 500 == 7 ? (size_t{1} << 20) + i : i % 3 ? i % 90 : 0; }},
  };
  for (const Mix& mix : mixes) {
    SCOPED_TRACE(mix.name);
    std::vector<std::string> owned;
    owned.reserve(mix.count);
    std::string expected;
    for (size_t i = 0; i < mix.count; ++i) {
      std::string part(mix.size_of(i), 'a');
      for (size_t k = 0; k < part.size(); ++k) part[k] = static_cast<char>('a' + (i * 31 + k) % 26);
      expected += part;
      owned.push_back(std::move(part));
    }
    std::vector<std::string_view> parts(owned.begin(), owned.end());
    std::string f = dir_ + "/parts.json";
    write_file_atomic_parts(f, parts);
    EXPECT_EQ(read_file(f), expected);
  }
}

TEST_F(FileIoTest, SettledWriteIsChangedInPlaceOnlyUnderANewIdentity) {
  std::string f = dir_ + "/list.json";
  write_file_atomic(f, "old");
  ::chmod(f.c_str(), 0640);
  const std::string_view parts[] = {"[\n  ", "\"aaaa\"", "\n]"};
  struct timespec before;
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &before), 0);
  WrittenFile written = write_file_atomic_settled(f, parts);
  EXPECT_EQ(read_file(f), "[\n  \"aaaa\"\n]");
  ASSERT_TRUE(identity(f).has_value());
  EXPECT_EQ(*identity(f), written.identity);  // nothing the rename changes
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // an old file's permission bits kept
  // This machine's file system keeps nanoseconds. The stamp is odd, and
  // lies within a tick (a few milliseconds) of the write, never after now.
  ASSERT_TRUE(written.settled);
  EXPECT_EQ(written.identity.mtime_ns % 2, 1);
  const int64_t start_ns = int64_t{before.tv_sec} * 1000000000 + before.tv_nsec;
  EXPECT_GT(written.identity.mtime_ns, start_ns - 50'000'000);
  EXPECT_LE(written.identity.mtime_ns, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch()).count());
  // Changed in place at once, same size: the identity tells.
  {
    std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(5);
    out.write("b", 1);
  }
  ASSERT_TRUE(identity(f).has_value());
  EXPECT_NE(identity(f)->mtime_ns, written.identity.mtime_ns);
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
  for (int waited = 0; waited < 2400 && open_descriptors() > before; ++waited) {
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

// Without O_NONBLOCK and the type check, every one of these would wait for
// a writer that never comes (or read /dev/zero without end).
TEST_F(FileIoTest, OnlyRegularFilesAreRead) {
  const std::string fifo = dir_ + "/fifo.json";
  const std::string device = dir_ + "/device.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
  const std::function<void(const std::string&)> readers[] = {
      [](const std::string& p) { read_file(p); },
      [](const std::string& p) { read_file_bytes(p); },
      [](const std::string& p) { read_text(p); },
      [](const std::string& p) { read_text_strict(p); },
      [](const std::string& p) { contents_equal(p, "x"); },
      [](const std::string& p) { overwrite_tail(p, 0, "x"); },
  };
  for (const std::string& path : {fifo, device}) {
    for (size_t i = 0; i < std::size(readers); ++i) {
      try {
        readers[i](path);
        ADD_FAILURE() << "read " << path << " with reader " << i;
      } catch (const OSError& e) {
        if (i + 1 == std::size(readers)) {
          // The tail is written only through no link; a FIFO opened to be
          // read back and written is refused once its type is seen.
          EXPECT_TRUE(e.error_number() == ELOOP || e.error_number() == EINVAL) << e.what();
        } else {
          EXPECT_EQ(e.error_number(), EINVAL) << i;
          EXPECT_EQ(e.strerror_text(), "Not a regular file");
        }
        EXPECT_EQ(e.filename(), path);
      }
    }
  }
  write_file_atomic(dir_ + "/plain.json", "[1]");
  EXPECT_EQ(read_file(dir_ + "/plain.json"), "[1]");
  EXPECT_EQ(read_file_bytes(dir_ + "/plain.json")->view(), "[1]");
}

}  // namespace
}  // namespace quarrin::files
