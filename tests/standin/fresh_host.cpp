// Starts every test of this program on a fresh host, whether the tests run one per process
// (as ctest runs them) or all in one.
#include <gtest/gtest.h>

#include "standin/standin.hpp"

namespace {

struct FreshHost : testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { kuota::standin::reset(); }
};

const bool kInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshHost);
  return true;
}();

}  // namespace
