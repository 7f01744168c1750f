#include "common/json_list_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/json_writer.h"

namespace quarrin::json {
namespace {

// A dict changed a few members at a time, every change reported, gives
// after each round the text the writer gives for the whole dict, whatever
// mix of changes, appends and removals (next to each other or apart) it saw.
TEST(IndentedMapTextTest, ReportedChangesGiveTheWholeText) {
  std::mt19937 random(7);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  Object map;
  IndentedMapText text;
  EXPECT_EQ(text.text(map), "{}");
  int next_key = 0;
  for (int round = 0; round < 300; ++round) {
    const size_t changes = 1 + pick(4);
    for (size_t c = 0; c < changes; ++c) {
      const size_t kind = map.empty() ? 0 : pick(4);
      if (kind == 0) {  // append
        map.set("k\u00e9" + std::to_string(next_key++), Value::array({Value("p" + std::to_string(round))}));
        text.appended();
      } else if (kind == 1) {  // change one in place
        const size_t at = pick(map.size());
        (map.begin() + static_cast<std::ptrdiff_t>(at))->value.push_back(Value(round));
        text.changed(at);
      } else {  // remove one or a few, apart or together
        std::vector<size_t> gone;
        for (size_t at = pick(map.size()); at < map.size() && gone.size() < 3; at += 1 + pick(3)) {
          gone.push_back(at);
        }
        size_t position = 0;
        size_t next = 0;
        map.erase_if([&](const Member&) {
          const bool erase = next < gone.size() && gone[next] == position;
          next += erase;
          ++position;
          return erase;
        });
        text.erased(gone);
      }
    }
    ASSERT_EQ(text.text(map), dump_indented(Value(map))) << "round " << round;
  }
}

// A member that cannot be written fails the text, and the next text is
// whole again once it is mended, not pieced from the text left unfinished.
TEST(IndentedMapTextTest, AFailedTextLeavesNothingStale) {
  Object map;
  IndentedMapText text;
  for (int k = 0; k < 40; ++k) {
    map.set("k" + std::to_string(k), Value::array({Value(k)}));
    text.appended();
  }
  EXPECT_EQ(text.text(map), dump_indented(Value(map)));
  (map.begin() + 3)->value.push_back(Value(-1));
  text.changed(3);
  map.set("bad", Value(std::string("\xff")));  // not UTF-8: the writer refuses it
  text.appended();
  EXPECT_ANY_THROW(text.text(map));
  map.set("bad", Value(std::string("mended")));
  text.changed(map.size() - 1);
  (map.begin() + 30)->value.push_back(Value(-2));
  text.changed(30);
  EXPECT_EQ(text.text(map), dump_indented(Value(map)));
}

TEST(IndentedMapTextTest, ResetOrAnUnreportedGrowthStartsOver) {
  Object map;
  map.set("a", Value(1));
  IndentedMapText text;
  EXPECT_EQ(text.text(map), "{\n  \"a\": 1\n}");
  map.set("a", Value(2));  // not reported
  text.reset();
  EXPECT_EQ(text.text(map), "{\n  \"a\": 2\n}");
  map.set("b", Value::array({Value("x")}));  // not reported: the count tells
  EXPECT_EQ(text.text(map), "{\n  \"a\": 2,\n  \"b\": [\n    \"x\"\n  ]\n}");
  map.clear();
  text.reset();
  EXPECT_EQ(text.text(map), "{}");
}

}  // namespace
}  // namespace quarrin::json
