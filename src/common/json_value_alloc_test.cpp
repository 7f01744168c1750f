// What a failed allocation leaves of an object: the members and the index
// over them as they were, never a member the index cannot find.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json_value.h"
#include "common/testing/failing_alloc.h"

namespace quarrin::json {
namespace {

using test_support::FailMode;
using test_support::for_each_failed_allocation;

std::string key(int i) { return "key-" + std::to_string(i); }

Object object_of(int n) {
  Object o;
  for (int i = 0; i < n; ++i) o.set(key(i), i);
  return o;
}

std::vector<std::string> keys_of(const Object& o) {
  std::vector<std::string> keys;
  for (const Member& m : o) keys.push_back(m.key);
  return keys;
}

// Every member is found where it stands: the index agrees with the members.
void expect_findable(const Object& o) {
  ptrdiff_t at = 0;
  for (const Member& m : o) EXPECT_EQ(o.position_of(m.key), at++) << m.key;
}

// Sizes below the index, at its making (16 members grow to 17), with room
// in its slots (40), and at its growth (31 grow to 32).
class ObjectAllocation : public ::testing::TestWithParam<std::tuple<int, FailMode>> {};

TEST_P(ObjectAllocation, AFailedAppendLeavesTheObjectAsItWas) {
  const auto [n, mode] = GetParam();
  const Object before = object_of(n);
  Object o = before;
  for_each_failed_allocation(
      mode, [&] { o.set("added", 1); },
      [&](bool threw) {
        expect_findable(o);
        if (threw) {
          EXPECT_EQ(keys_of(o), keys_of(before));
        } else {
          EXPECT_EQ(o.size(), before.size() + 1);
          EXPECT_EQ(o.at("added").as_int(), 1);
        }
        o = before;
      });
}

TEST_P(ObjectAllocation, AFailedSpliceLeavesTheObjectAsItWas) {
  const auto [n, mode] = GetParam();
  const Object before = object_of(n);
  const std::vector<size_t> erased = {0, static_cast<size_t>(n) / 2, static_cast<size_t>(n) - 1};
  std::vector<std::string> expected;
  for (int i = 0; i < n; ++i) {
    if (i != 0 && i != n / 2 && i != n - 1) expected.push_back(key(i));
  }
  expected.push_back("new-1");
  expected.push_back(key(0));  // a key erased may come back at the end

  Object o = before;
  auto appended = [] {
    std::vector<Member> members;
    members.emplace_back("new-1", Value(1));
    members.emplace_back(key(0), Value("back"));
    return members;
  };
  std::vector<Member> fresh = appended();
  for_each_failed_allocation(
      mode, [&] { o.splice(erased, std::move(fresh)); },
      [&](bool threw) {
        expect_findable(o);
        EXPECT_EQ(keys_of(o), threw ? keys_of(before) : expected);
        if (threw) {
          EXPECT_EQ(o, before);
        }
        o = before;
        fresh = appended();
      });
}

TEST_P(ObjectAllocation, AFailedAppendOnlySpliceLeavesTheObjectAsItWas) {
  const auto [n, mode] = GetParam();
  const Object before = object_of(n);
  std::vector<std::string> expected = keys_of(before);
  expected.push_back("new-1");
  expected.push_back("new-2");
  auto appended = [] {
    std::vector<Member> members;
    members.emplace_back("new-1", Value(1));
    members.emplace_back("new-2", Value(2));
    return members;
  };
  Object o = before;
  std::vector<Member> fresh = appended();
  for_each_failed_allocation(
      mode, [&] { o.splice({}, std::move(fresh)); },
      [&](bool threw) {
        expect_findable(o);
        EXPECT_EQ(keys_of(o), threw ? keys_of(before) : expected);
        o = before;
        fresh = appended();
      });
}

INSTANTIATE_TEST_SUITE_P(Sizes, ObjectAllocation,
                         ::testing::Combine(::testing::Values(5, 16, 31, 40),
                                            ::testing::Values(FailMode::kOnlyNth, FailMode::kFromNth)));

}  // namespace
}  // namespace quarrin::json
