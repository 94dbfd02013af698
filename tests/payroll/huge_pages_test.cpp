// The files' large arrays: blocks past the huge-page size start on a 2 MiB boundary, and a
// vector keeps its values as it grows from small blocks into mapped ones and shrinks back.
#include "payroll/huge_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kuota::payroll::testing {
namespace {

TEST(HugePages, AVectorKeepsItsValuesAcrossSmallAndMappedBlocks) {
  std::vector<uint32_t, HugeAllocator<uint32_t>> v;
  constexpr uint32_t kCount = 3 * kHugeBlock / sizeof(uint32_t) + 17;  // past 2 MiB twice
  for (uint32_t i = 0; i < kCount; ++i) v.push_back(i * 7u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % kHugeBlock, 0u);
  v.resize(100);  // a small block again
  v.shrink_to_fit();
  for (uint32_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], i * 7u) << i;
}

TEST(HugePages, BlocksOfEverySizeAroundTheBoundaryAreWhole) {
  for (size_t bytes :
       {size_t{2}, kHugeBlock - 1, kHugeBlock, kHugeBlock + 1, 5 * kHugeBlock + 4095}) {
    auto* p = static_cast<unsigned char*>(huge_allocate(bytes));
    p[0] = 1;
    p[bytes - 1] = 2;  // the last byte is mapped
    EXPECT_EQ(p[0] + p[bytes - 1], 3) << bytes;
    if (bytes >= kHugeBlock) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHugeBlock, 0u) << bytes;
    }
    huge_deallocate(p, bytes);
  }
}

}  // namespace
}  // namespace kuota::payroll::testing
