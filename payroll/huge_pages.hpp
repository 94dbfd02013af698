// payroll/huge_pages.hpp: memory for a run's large arrays (the files' rows, text and indexes).
// A block of kHugeBlock bytes or more is mapped on its own, aligned to 2 MiB and marked for
// transparent huge pages: a worker forked to share the files then copies one page-table entry
// per 2 MiB instead of one per 4 KiB page, and its searches of them miss the TLB less; a
// smaller block comes from operator new. Where the system gives no huge pages, the block is
// mapped as usual. Thread rule: any thread.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace kuota::payroll {

inline constexpr std::size_t kHugeBlock = std::size_t{2} << 20;

// `bytes` of memory, not cleared; throws std::bad_alloc when none is to be had.
void* huge_allocate(std::size_t bytes);
// Gives back what huge_allocate(bytes) gave.
void huge_deallocate(void* p, std::size_t bytes) noexcept;

// A standard allocator over huge_allocate().
template <typename T>
struct HugeAllocator {
  using value_type = T;
  HugeAllocator() = default;
  template <typename U>
  HugeAllocator(const HugeAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(huge_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { huge_deallocate(p, n * sizeof(T)); }
  friend bool operator==(const HugeAllocator&, const HugeAllocator&) { return true; }
};

// The same, whose value-less construction leaves plain data (a type that may be copied and
// left as bytes) as it is, so that a vector of rows can be sized before threads fill in its
// parts, each faulting in its own pages.
template <typename T>
struct Uninitialized : HugeAllocator<T> {
  template <typename U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  Uninitialized() = default;
  template <typename U>
  Uninitialized(const Uninitialized<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    if constexpr (!std::is_trivially_copyable_v<U> || !std::is_trivially_destructible_v<U>)
      ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace kuota::payroll
