#include "memory/dravik/id_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/errors.h"
#include "memory/dravik/record_lists.h"

namespace quarrin::dravik {
namespace {

json::Value record_with_id(json::Value id) {
  json::Value record = json::Value::object();
  record.as_object().set("id", std::move(id));
  return record;
}

// The plain walk the index stands in for: find_by_prefix's answer (or its
// error), then every later record with a text id of that prefix.
std::vector<size_t> walk(const json::Array& items, std::string_view prefix) {
  std::vector<size_t> out;
  const json::Value* first = find_by_prefix(items, prefix);
  if (first == nullptr) return out;
  for (size_t i = static_cast<size_t>(first - items.data()); i < items.size(); ++i) {
    const json::Value* id = items[i].is_object() ? items[i].as_object().find("id") : nullptr;
    if (&items[i] == first || (id && id->is_string() && id->as_string().starts_with(prefix))) out.push_back(i);
  }
  return out;
}

TEST(IdIndexTest, AgreesWithTheWalkOnRandomLists) {
  std::mt19937 rng(7);
  const std::string hex = "0123456789abcdef";
  for (int round = 0; round < 300; ++round) {
    json::Array items;
    size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) {
      unsigned pick = rng() % 20;
      if (pick == 0) {
        items.push_back(json::Value::object());  // no id
      } else if (pick == 1) {
        items.push_back(record_with_id(json::Value(int64_t{12})));
      } else if (pick == 2) {
        items.push_back(json::Value("not a map"));
      } else {
        std::string id;
        for (size_t k = 0, len = 1 + rng() % 4; k < len; ++k) id += hex[rng() % 3];
        items.push_back(record_with_id(json::Value(id)));
      }
    }
    IdIndex index(items);
    for (std::string prefix : {"", "0", "1", "01", "20", "000", "zz"}) {
      std::optional<std::vector<size_t>> fast = index.find(prefix);
      if (!fast) continue;  // the caller walks
      ASSERT_EQ(*fast, walk(items, prefix)) << "round " << round << " prefix " << prefix;
    }
  }
}

TEST(IdIndexTest, LeavesToTheWalkWhatOnlyTheWalkCanAnswer) {
  json::Array items = {record_with_id(json::Value("ab")), json::Value::object(), record_with_id(json::Value("ac"))};
  IdIndex index(items);
  EXPECT_EQ(index.find("a"), (std::vector<size_t>{0, 2}));
  EXPECT_FALSE(index.find("").has_value());   // every record answers the empty prefix
  EXPECT_FALSE(index.find("ac").has_value());  // a record without an id comes first
  json::Array bad = {record_with_id(json::Value(1.5)), record_with_id(json::Value("x"))};
  EXPECT_FALSE(IdIndex(bad).find("x").has_value());
  EXPECT_EQ(find_by_prefix(bad, "x"), &bad[1]);
  EXPECT_EQ(find_by_prefix(bad, "1.5"), &bad[0]);  // the id taken as its text
  EXPECT_EQ(IdIndex(bad).find("y"), std::nullopt);
}

}  // namespace
}  // namespace quarrin::dravik
