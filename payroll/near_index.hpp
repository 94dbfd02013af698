// payroll/near_index.hpp: finding a key among a file's keys, starting from where the last
// search ended. A run asks for its loans' employees mostly in the order the files hold them,
// so the next key, or one a little further on, is tried before a hash of every key, which is
// made only when first needed. The index holds no keys: the caller's `key(g)` gives them.
// Thread rule: find() may be called from any thread at once; reset() while none runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace kuota::payroll {

class NearIndex {
 public:
  static constexpr uint32_t kNone = 0xffffffffu;

  // `count` keys, each below the next in byte order (std::string_view's <).
  void reset(size_t count) {
    count_ = static_cast<uint32_t>(count);
    state_ = std::make_unique<State>();
  }

  // The g with key(g) == k, or kNone. `key` must give the same keys on every call.
  template <typename Key>
  uint32_t find(std::string_view k, Key key) const {
    if (count_ == 0) return kNone;
    const uint32_t h = state_->hint.load(std::memory_order_relaxed);
    if (key(h) == k) return h;
    if (h + 1 < count_ && key(h + 1) == k) return found(h + 1);
    const uint32_t g = gallop(h, k, key);
    if (g != kFar) return g == kNone ? kNone : found(g);
    std::call_once(state_->hashed, [&] { build(key); });
    const std::vector<Slot>& slots = state_->slots;
    const uint64_t hash = hash_of(k);
    const size_t mask = slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& s = slots[at];
      if (s.g == kNone) return kNone;
      if (s.tag == static_cast<uint32_t>(hash >> 32) && key(s.g) == k) return found(s.g);
    }
  }

  static uint64_t hash_of(std::string_view s) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
  }

 private:
  // How far past the hint a sorted index looks before it turns to the hash.
  static constexpr uint32_t kNear = 1u << 14;
  static constexpr uint32_t kFar = kNone - 1;

  uint32_t found(uint32_t g) const {
    state_->hint.store(g, std::memory_order_relaxed);
    return g;
  }

  // k's place within kNear keys after the hint h (which is not k): its g,
  // kNone when it would lie there but is missing, kFar when it lies before h or further on.
  template <typename Key>
  uint32_t gallop(uint32_t h, std::string_view k, Key key) const {
    if (!(key(h) < k)) return kFar;
    uint32_t lo = h, step = 1, hi;  // key(lo) < k
    for (;;) {
      if (step > kNear) return kFar;
      hi = lo + step;
      if (hi >= count_) {
        hi = count_;
        break;
      }
      if (!(key(hi) < k)) break;
      lo = hi;
      step *= 2;
    }
    // The first key not below k is in (lo, hi].
    while (hi - lo > 1) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (key(mid) < k)
        lo = mid;
      else
        hi = mid;
    }
    return hi < count_ && key(hi) == k ? hi : kNone;
  }

  template <typename Key>
  void build(Key key) const {
    size_t cap = 16;
    while (cap < 2 * static_cast<size_t>(count_)) cap *= 2;
    std::vector<Slot>& slots = state_->slots;
    slots.assign(cap, Slot{});
    for (uint32_t g = 0; g < count_; ++g) {
      const uint64_t hash = hash_of(key(g));
      size_t at = hash & (cap - 1);
      while (slots[at].g != kNone) at = (at + 1) & (cap - 1);
      slots[at] = {g, static_cast<uint32_t>(hash >> 32)};
    }
  }

  struct Slot {
    uint32_t g = kNone, tag = 0;
  };
  struct State {
    std::atomic<uint32_t> hint{0};  // where the last search ended
    std::once_flag hashed;
    std::vector<Slot> slots;  // open addressing; made by the first search that needs it
  };
  uint32_t count_ = 0;
  std::unique_ptr<State> state_ = std::make_unique<State>();
};

}  // namespace kuota::payroll
