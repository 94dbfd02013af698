// kuota/text.hpp: fixed-width text of the host's records: CSTRING(n) and STRING(n) fields,
// clipping and comparison that ignores trailing spaces. Header-only and stateless; the bytes
// belong to the caller. Safe on any thread.
#pragma once

#include <kuota/records.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kuota::text {

// Removes trailing spaces.
constexpr std::string_view clip(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// Equal once trailing spaces are ignored.
constexpr bool same(std::string_view a, std::string_view b) { return clip(a) == clip(b); }

// Orders as the clipped texts' bytes (unsigned) do: <0, 0, >0.
inline int compare(std::string_view a, std::string_view b) {
  a = clip(a);
  b = clip(b);
  const size_t n = std::min(a.size(), b.size());
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The text of a CSTRING field: up to its terminating zero, never past its width.
inline std::string_view cstring(const unsigned char* rec, const rec::Field& f) {
  const char* p = reinterpret_cast<const char*>(rec + f.offset);
  const void* z = std::memchr(p, 0, f.width);
  return {p, z ? static_cast<size_t>(static_cast<const char*>(z) - p) : f.width};
}

// Assigns to a CSTRING field: cut to width-1 characters, the rest of the field zeroed.
inline void put_cstring(unsigned char* rec, const rec::Field& f, std::string_view v) {
  const size_t n = std::min<size_t>(v.size(), f.width - 1);
  std::memcpy(rec + f.offset, v.data(), n);
  std::memset(rec + f.offset + n, 0, f.width - n);
}

// The same for a CSTRING that is a plain char array (a global).
template <size_t N>
inline void put_cstring(char (&dst)[N], std::string_view v) {
  const size_t n = std::min(v.size(), N - 1);
  std::memcpy(dst, v.data(), n);
  std::memset(dst + n, 0, N - n);
}
template <size_t N>
inline std::string_view cstring(const char (&src)[N]) {
  const void* z = std::memchr(src, 0, N);
  return {src, z ? static_cast<size_t>(static_cast<const char*>(z) - src) : N};
}

// STRING(N): exactly N characters, padded with spaces; assigning longer text cuts it.
template <size_t N>
struct String {
  char c[N];
  constexpr String() { std::fill(c, c + N, ' '); }
  void assign(std::string_view v) {
    const size_t n = std::min(v.size(), N);
    std::memcpy(c, v.data(), n);
    std::fill(c + n, c + N, ' ');
  }
  std::string_view view() const { return {c, N}; }
};

// Fixed-capacity text builder for notices: appends beyond its capacity are cut, never
// overflow. No allocation.
template <size_t N>
class Builder {
 public:
  Builder& operator<<(std::string_view s) {
    const size_t n = std::min(s.size(), N - 1 - len_);
    std::memcpy(buf_ + len_, s.data(), n);
    len_ += n;
    buf_[len_] = 0;
    return *this;
  }
  const char* c_str() const { return buf_; }
  std::string_view view() const { return {buf_, len_}; }
  void clear() { len_ = 0; buf_[0] = 0; }

 private:
  char buf_[N] = {};
  size_t len_ = 0;
};

}  // namespace kuota::text

namespace kuota::text {

// Upper-cases ASCII letters in place; every other byte is kept.
inline void upper_ascii(char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
}

}  // namespace kuota::text
