// payroll/near_index.hpp: finding a key among a file's keys, starting from where the last
// search ended. A run asks for its loans' employees mostly in the order the files hold them,
// so the next key, or one a little further on or back, is tried before a hash of every key:
// the search gallops from the last place either way, and only a run whose searches keep landing
// far away makes the hash, once. The index holds no keys: the caller's `key(g)` gives them.
// Thread rule: find() may be called from any thread at once; reset() and settle() while none
// runs.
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
  // Searches that land further than kNear keys from the last one, before the hash is made.
  static constexpr uint32_t kFarSearches = 4096;

  // `count` keys, each below the next in byte order (std::string_view's <).
  void reset(size_t count) {
    count_ = static_cast<uint32_t>(count);
    state_ = std::make_unique<State>();
  }

  // The hash made now when `hash` (and not made yet); either way, no later find() makes it.
  // For processes forked afterwards: they share what the index holds and build nothing of
  // their own. `key` as for find().
  template <typename Key>
  void settle(bool hash, Key key) {
    if (hash && count_ > 0) std::call_once(state_->hashed, [&] { build(key); });
    state_->settled = true;
  }

  // The g with key(g) == k, or kNone. `key` must give the same keys on every call.
  template <typename Key>
  uint32_t find(std::string_view k, Key key) const {
    if (count_ == 0) return kNone;
    const uint32_t h = state_->hint.load(std::memory_order_relaxed);
    if (key(h) == k) return h;
    if (h + 1 < count_ && key(h + 1) == k) return found(h + 1);
    const bool hashed = state_->ready.load(std::memory_order_acquire);
    const uint32_t g = gallop(h, k, key, hashed ? kNear : kNone);
    if (g != kFar) return g == kNone ? kNone : found(g);
    const std::vector<Slot>& slots = state_->slots;
    const uint64_t hash = hash_of(k);
    const size_t mask = slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& s = slots[at];
      if (s.g == kNone) return kNone;
      if (s.tag == static_cast<uint32_t>(hash >> 32) && key(s.g) == k) return found(s.g);
    }
  }

  // Whether the hash of every key is made.
  bool hashed() const { return state_->ready.load(std::memory_order_acquire); }

  static uint64_t hash_of(std::string_view s) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ (h >> 29);
  }

 private:
  // How far from the hint a search may land before it counts as far.
  static constexpr uint32_t kNear = 1u << 14;
  static constexpr uint32_t kFar = kNone - 1;

  uint32_t found(uint32_t g) const {
    state_->hint.store(g, std::memory_order_relaxed);
    return g;
  }

  // k's place from the hint h (which is not k), galloping forward or back: its g, kNone when
  // it would lie there but is missing. Past `limit` keys away: kFar, with the far search
  // counted, and the hash made once there have been kFarSearches of them (unless settled).
  template <typename Key>
  uint32_t gallop(uint32_t h, std::string_view k, Key key, uint32_t limit) const {
    // The first key not below k is in (lo, hi]; lo may be -1 and hi count_.
    int64_t lo, hi;
    uint64_t step = 1;
    if (key(h) < k) {
      lo = h;
      for (;; step *= 2) {
        if (step > limit) return far(key);
        hi = lo + step;
        if (hi >= count_) {
          hi = count_;
          break;
        }
        if (!(key(static_cast<uint32_t>(hi)) < k)) break;
        lo = hi;
      }
    } else {
      hi = h;
      for (;; step *= 2) {
        if (step > limit) return far(key);
        lo = hi - step;
        if (lo < 0) {
          lo = -1;
          break;
        }
        if (key(static_cast<uint32_t>(lo)) < k) break;
        hi = lo;
      }
    }
    if (step > kNear && limit == kNone) far_search(key);
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (key(static_cast<uint32_t>(mid)) < k)
        lo = mid;
      else
        hi = mid;
    }
    return hi < count_ && key(static_cast<uint32_t>(hi)) == k ? static_cast<uint32_t>(hi) : kNone;
  }

  template <typename Key>
  uint32_t far(Key key) const {
    far_search(key);
    return kFar;
  }
  template <typename Key>
  void far_search(Key key) const {
    if (state_->settled) return;
    if (state_->far.fetch_add(1, std::memory_order_relaxed) + 1 == kFarSearches)
      std::call_once(state_->hashed, [&] { build(key); });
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
    state_->ready.store(true, std::memory_order_release);
  }

  struct Slot {
    uint32_t g = kNone, tag = 0;
  };
  struct State {
    std::atomic<uint32_t> hint{0};  // where the last search ended
    std::atomic<uint32_t> far{0};   // searches that landed far away
    std::once_flag hashed;
    std::atomic<bool> ready{false};  // `slots` is made
    bool settled = false;            // no find() makes the hash
    std::vector<Slot> slots;         // open addressing
  };
  uint32_t count_ = 0;
  std::unique_ptr<State> state_ = std::make_unique<State>();
};

}  // namespace kuota::payroll
