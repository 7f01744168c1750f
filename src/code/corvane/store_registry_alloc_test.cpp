// What a failed allocation leaves of the symbol index: the index as it was
// or as the whole change makes it, in memory and on disk, never part of a
// change; and the text a later save writes is the host's text of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "code/corvane/coding_context_store.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/testing/failing_alloc.h"
#include "common/testing/temp_folder.h"

namespace quarrin::code {
namespace {

using test_support::FailMode;
using test_support::for_each_failed_allocation;

struct Change {
  const char* name;
  std::function<void(CodingContextStore&)> apply;
};

// "b.py" is in the lists of s0, s1 and "solo" (which it alone holds); the
// index has more members than its threshold, so its index is used.
void seed(CodingContextStore& store) {
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) many.push_back("s" + std::to_string(i));
  store.update_global_index("a.py", many);
  store.update_global_index("b.py", {"s0", "s1", "solo"});
  store.update_global_index("c.py", {"s1"});
}

const Change kChanges[] = {
    // Leaves s0, moves to the end of s1, empties "solo", joins s2 and a new symbol.
    {"reindex", [](CodingContextStore& s) { s.update_global_index("b.py", {"s1", "s2", "fresh", "fresh"}); }},
    // "solo" emptied and taken again: it moves to the end of the index.
    {"readd", [](CodingContextStore& s) { s.update_global_index("b.py", {"solo", "s0"}); }},
    {"remove", [](CodingContextStore& s) { s.remove_from_global_index("a.py"); }},
    {"remove unsaved", [](CodingContextStore& s) { s.remove_from_global_index("b.py", /*save=*/false); }},
};

class SymbolIndexAllocation : public ::testing::TestWithParam<std::tuple<size_t, FailMode>> {
 protected:
  test_support::TempFolder folder_{"quarrin_symbol_index_alloc"};
};

TEST_P(SymbolIndexAllocation, AFailedChangeLeavesTheIndexWholeOrUnchanged) {
  const auto [which, mode] = GetParam();
  const Change& change = kChanges[which];
  CodingContextStore store(folder_.path());
  seed(store);
  const std::string before = json::dump_indented(store.global_index());
  change.apply(store);
  const std::string after = json::dump_indented(store.global_index());
  ASSERT_NE(before, after) << change.name;

  auto restore = [&] {
    store.set_global_index(json::parse(before));
    store.save_global_index();
  };
  restore();
  const size_t runs = for_each_failed_allocation(
      mode, [&] { change.apply(store); },
      [&](bool threw) {
        const std::string held = json::dump_indented(store.global_index());
        const std::string stored = files::read_file(store.global_index_path());
        if (threw) {
          EXPECT_TRUE(held == before || held == after) << change.name << "\n" << held;
          EXPECT_TRUE(stored == before || stored == after) << change.name << "\n" << stored;
        } else {
          EXPECT_EQ(held, after) << change.name;
        }
        // What is held is what the next save writes, byte for byte.
        store.save_global_index();
        EXPECT_EQ(files::read_file(store.global_index_path()), held) << change.name;
        restore();
      });
  EXPECT_GT(runs, 0u);
}

INSTANTIATE_TEST_SUITE_P(Changes, SymbolIndexAllocation,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kChanges)),
                                            ::testing::Values(FailMode::kOnlyNth, FailMode::kFromNth)));

}  // namespace
}  // namespace quarrin::code
