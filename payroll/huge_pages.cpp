// payroll/huge_pages.cpp: large blocks mapped on their own, for transparent huge pages.
#include "huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace kuota::payroll {
namespace {

constexpr std::size_t kPage = 4096;

std::size_t mapped(std::size_t bytes) {
  return (bytes + kPage - 1) & ~(kPage - 1);
}

}  // namespace

void* huge_allocate(std::size_t bytes) {
  if (bytes < kHugeBlock) return ::operator new(bytes);
  const std::size_t len = mapped(bytes);
  if (len < bytes || len + kHugeBlock < len) throw std::bad_alloc();
  // Mapped with room to start on a 2 MiB boundary; what lies before and after is given back.
  void* m =
      ::mmap(nullptr, len + kHugeBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(m);
  const std::uintptr_t start = (at + kHugeBlock - 1) & ~(std::uintptr_t{kHugeBlock} - 1);
  if (start > at) ::munmap(m, start - at);
  if (const std::size_t after = at + len + kHugeBlock - (start + len); after > 0)
    ::munmap(reinterpret_cast<void*>(start + len), after);
  void* p = reinterpret_cast<void*>(start);
  ::madvise(p, len, MADV_HUGEPAGE);  // a hint: without huge pages the block works as well
  return p;
}

void huge_deallocate(void* p, std::size_t bytes) noexcept {
  if (bytes < kHugeBlock)
    ::operator delete(p);
  else
    ::munmap(p, mapped(bytes));
}

}  // namespace kuota::payroll
