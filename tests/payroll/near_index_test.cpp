// Finding keys from where the last search ended: every order of searches gives what a plain
// search gives, for keys present and absent, near the last one and far from it.
#include "payroll/near_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "payroll/employees.hpp"

namespace kuota::payroll::testing {
namespace {

// Keys "k00000", "k00002", ... (the odd numbers are absent).
struct Keys {
  explicit Keys(size_t n) {
    for (size_t i = 0; i < n; ++i) all.push_back(name(2 * i));
    index.reset(all.size());
  }
  static std::string name(size_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "k%05zu", i);
    return buf;
  }
  uint32_t find(const std::string& k) const {
    return index.find(k, [this](uint32_t g) { return std::string_view(all[g]); });
  }
  uint32_t expected(const std::string& k) const {
    const auto it = std::lower_bound(all.begin(), all.end(), k);
    return it != all.end() && *it == k ? static_cast<uint32_t>(it - all.begin()) : NearIndex::kNone;
  }
  std::vector<std::string> all;
  NearIndex index;
};

TEST(NearIndex, AnyOrderOfSearchesFindsWhatAPlainSearchFinds) {
  Keys keys(50000);
  std::vector<size_t> order;
  for (size_t i = 0; i < 100000; ++i) order.push_back(i);      // in order, each absent one between
  for (size_t i = 0; i < 100000; i += 37) order.push_back(i);  // short strides
  for (size_t i = 0; i < 100000; i += 4099) order.push_back(i);  // long strides
  for (size_t i = 100000; i-- > 0;) order.push_back(i);          // backwards
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) order.push_back(rng() % 100010);  // anywhere
  for (size_t i : {size_t{0}, size_t{99998}, size_t{99999}, size_t{100001}, size_t{0}})
    order.push_back(i);  // the ends and past them
  for (size_t i : order) {
    const std::string k = Keys::name(i);
    ASSERT_EQ(keys.find(k), keys.expected(k)) << k;
  }
  EXPECT_EQ(keys.find(""), NearIndex::kNone);
  EXPECT_EQ(keys.find("l"), NearIndex::kNone);
}

// Searches near the last one, or jumping far either way now and then, never need the hash;
// searches all over make it once they keep landing far. Settled, an index makes none.
TEST(NearIndex, TheHashIsMadeOnlyForSearchesAllOver) {
  Keys keys(50000);
  for (size_t i = 0; i < 100000; i += 3)
    ASSERT_EQ(keys.find(Keys::name(i)), keys.expected(Keys::name(i)));
  for (size_t i = 0; i < 1000; ++i) {
    const std::string k = Keys::name(i % 2 ? 99990 - i : i);  // from one end to the other
    ASSERT_EQ(keys.find(k), keys.expected(k));
  }
  EXPECT_FALSE(keys.index.hashed());

  std::mt19937 rng(11);
  const auto all_over = [&](Keys& k, int n) {
    for (int i = 0; i < n; ++i) {
      const std::string name = Keys::name(rng() % 100010);
      ASSERT_EQ(k.find(name), k.expected(name)) << name;
    }
  };
  all_over(keys, 60000);
  EXPECT_TRUE(keys.index.hashed());
  all_over(keys, 1000);

  Keys settled(50000), hashed(50000);
  const auto key_of = [](const Keys& k) {
    return [&k](uint32_t g) { return std::string_view(k.all[g]); };
  };
  settled.index.settle(false, key_of(settled));
  hashed.index.settle(true, key_of(hashed));
  all_over(settled, 60000);
  all_over(hashed, 1000);
  EXPECT_FALSE(settled.index.hashed());
  EXPECT_TRUE(hashed.index.hashed());
}

TEST(NearIndex, EmptyAndSingleKey) {
  Keys none(0), one(1);
  EXPECT_EQ(none.find("k00000"), NearIndex::kNone);
  EXPECT_EQ(one.find("k00000"), 0u);
  EXPECT_EQ(one.find("k00001"), NearIndex::kNone);
  EXPECT_EQ(one.find("a"), NearIndex::kNone);
}

TEST(NearIndex, ThreadsSearchingAtOnce) {
  Keys keys(20000);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 20000; ++i) {
        const size_t n = t % 2 ? rng() % 40010 : static_cast<size_t>(i) * 2;
        const std::string k = Keys::name(n);
        wrong[static_cast<size_t>(t)] += keys.find(k) != keys.expected(k);
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(NearIndex, EmployeesAddedOutOfOrderAreFoundByTheirExactText) {
  Employees e;
  e.add("E3", true);
  e.add("E1", false);
  e.add("E2 ", true);  // SQL text compare: the trailing space counts
  e.add("E10", true);
  e.finish();
  EXPECT_EQ(e.find("E1"), Employees::Found::OtherType);
  EXPECT_EQ(e.find("E2 "), Employees::Found::OfPeriod);
  EXPECT_EQ(e.find("E2"), Employees::Found::No);
  EXPECT_EQ(e.find("E10"), Employees::Found::OfPeriod);
  EXPECT_EQ(e.find("E3"), Employees::Found::OfPeriod);
  EXPECT_EQ(e.find("E4"), Employees::Found::No);
}

}  // namespace
}  // namespace kuota::payroll::testing
