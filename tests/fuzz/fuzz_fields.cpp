// Fuzz target: any text into the record field helpers of kuota/text.hpp, at any CSTRING
// width (the first byte) and at the STRING widths of the records. Each field lives in a heap
// block of exactly its width, so a write past it is a sanitizer report. Checked: a CSTRING
// keeps the first width-1 bytes and zeroes the rest, a STRING the first N padded with spaces,
// clipping and comparison agree, a Builder never grows past its capacity.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <kuota/text.hpp>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace kuota;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

template <size_t N>
void string_field(std::string_view v) {
  auto s = std::make_unique<text::String<N>>();
  s->assign(v);
  const size_t n = std::min(v.size(), N);
  check(s->view().substr(0, n) == v.substr(0, n), "STRING keeps the first N bytes");
  check(s->view().find_first_not_of(' ', n) == std::string_view::npos, "STRING padded");
  check(text::same(s->view(), v.substr(0, n)), "STRING equals its text, trailing spaces aside");
}

template <size_t N>
void builder(std::string_view a, std::string_view b) {
  auto bl = std::make_unique<text::Builder<N>>();
  *bl << a << b << a;
  const std::string whole = std::string(a) + std::string(b) + std::string(a);
  check(bl->view() == std::string_view(whole).substr(0, std::min(whole.size(), N - 1)),
        "Builder cuts at its capacity");
  check(bl->c_str()[bl->view().size()] == 0, "Builder zero-terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t width = data[0] + 1u;  // 1 to 256
  const std::string_view v(reinterpret_cast<const char*>(data + 2), size - 2);

  // CSTRING(width) at offset 0 of a record of exactly that size.
  const kh_field_desc f{"X:Field", KH_CSTRING, 0, width};
  auto rec = std::make_unique<unsigned char[]>(width);
  std::memset(rec.get(), data[1], width);
  text::put_cstring(rec.get(), f, v);
  const std::string_view got = text::cstring(rec.get(), f);
  const size_t text_len = v.substr(0, v.find('\0')).size();
  const size_t want = std::min<size_t>(text_len, width - 1);
  check(got == v.substr(0, want), "CSTRING holds the text up to width-1 bytes");
  for (size_t i = std::min<size_t>(v.size(), width - 1); i < width; ++i)
    check(rec[i] == 0, "CSTRING zeroed after its text");
  // A field with no terminating zero reads as its whole width, no further.
  std::memset(rec.get(), 'x', width);
  check(text::cstring(rec.get(), f).size() == width, "unterminated CSTRING");

  // The globals' form: a char array of fixed size.
  struct Global {
    char c[4];
  };
  auto glo = std::make_unique<Global>();
  text::put_cstring(glo->c, v);
  check(text::cstring(glo->c) == v.substr(0, std::min(text_len, size_t{3})), "CSTRING(4) global");

  string_field<1>(v);
  string_field<5>(v);
  string_field<60>(v);

  // Clipping and comparison.
  const size_t cut = data[1] % (v.size() + 1);
  const std::string_view a = v.substr(0, cut), b = v.substr(cut);
  const std::string padded = std::string(a) + std::string(data[1] % 7, ' ');
  check(text::same(a, padded) && text::compare(a, padded) == 0, "trailing spaces ignored");
  check(text::clip(a).empty() || text::clip(a).back() != ' ', "clip removes trailing spaces");
  const int ab = text::compare(a, b), ba = text::compare(b, a);
  check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0) && (ab == 0) == text::same(a, b),
        "compare is antisymmetric and agrees with same");

  builder<1>(a, b);
  builder<8>(a, b);
  builder<61>(a, b);

  std::string up(v);
  text::upper_ascii(up.data(), up.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    check(up[i] == (c >= 'a' && c <= 'z' ? c - 32 : c), "ASCII-only upper case");
  }
  return 0;
}
