// Number conversions of the run-time: text to REAL, decimal numbers (text, division, to REAL
// and to LONG) and the fixed-notation text of a REAL. Locale-independent: std::from_chars and
// std::to_chars only. A text that VARCPTGEN gave out is converted once; its results are kept
// with it.
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "standin/state.hpp"

namespace {

constexpr int kMaxDigits = KH_DECIMAL_DIGITS;
// Decimal exponents are kept within this bound; past it a value is infinite or 0 as a REAL
// anyway.
constexpr int64_t kMaxExponent = 1'000'000'000;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A number written as: spaces, an optional sign, digits with an optional point and at least
// one digit, an optional exponent (e or E, optional sign, digits) where allowed, spaces.
struct Scanned {
  bool negative = false;
  std::string_view whole, fraction;  // the digits before and after the point
  std::string_view body;             // the number without spaces and sign
  bool exponent_negative = false;
  std::string_view exponent;  // its digits; empty when there is none
};

std::optional<Scanned> scan(const char* text, bool allow_exponent) {
  if (!text) return std::nullopt;
  while (*text == ' ') ++text;
  if (*text == 0) return std::nullopt;
  std::string_view t = text;
  while (t.back() == ' ') t.remove_suffix(1);
  Scanned s;
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return t.substr(start, i - start);
  };
  if (t[i] == '+' || t[i] == '-') s.negative = t[i++] == '-';
  const size_t body = i;
  s.whole = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    s.fraction = digits();
  }
  if (s.whole.empty() && s.fraction.empty()) return std::nullopt;
  if (allow_exponent && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) s.exponent_negative = t[i++] == '-';
    s.exponent = digits();
    if (s.exponent.empty()) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  s.body = t.substr(body);
  return s;
}

// The decimal order of a non-zero scanned number: it is 0.d... x 10^order with d not 0.
int64_t order(const Scanned& s) {
  int64_t o = 0;
  if (const size_t nz = s.whole.find_first_not_of('0'); nz != std::string_view::npos) {
    o = static_cast<int64_t>(s.whole.size() - nz);
  } else {
    const size_t fz = s.fraction.find_first_not_of('0');
    o = -static_cast<int64_t>(fz == std::string_view::npos ? s.fraction.size() : fz);
  }
  int64_t e = 0;
  for (char c : s.exponent) e = std::min(e * 10 + (c - '0'), kMaxExponent);
  return o + (s.exponent_negative ? -e : e);
}

// coefficient x 10^exponent as the nearest REAL, when both factors are exact REALs (at most
// 15 digits, |exponent| <= 22): then one multiplication or division rounds once. False
// otherwise.
inline bool exact_scaled(uint64_t coefficient, int64_t exponent, bool negative, double& out) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (coefficient >= 1'000'000'000'000'000 || exponent < -22 || exponent > 22) return false;
  const auto c = static_cast<double>(coefficient);
  out = exponent < 0 ? c / kPow10[-exponent] : c * kPow10[exponent];
  if (negative) out = -out;
  return true;
}

// The digits of a scanned number as an integer and the power of ten that scales it, when it
// has at most 15 significant digits and a short exponent.
bool small_parts(const Scanned& s, uint64_t& coefficient, int64_t& exponent) {
  if (s.exponent.size() > 3) return false;
  coefficient = 0;
  int significant = 0;
  for (std::string_view part : {s.whole, s.fraction})
    for (char c : part) {
      if (significant > 0 || c != '0') ++significant;
      coefficient = coefficient * 10 + static_cast<uint64_t>(c - '0');
      if (significant > 15) return false;
    }
  int64_t e = 0;
  for (char c : s.exponent) e = e * 10 + (c - '0');
  exponent = (s.exponent_negative ? -e : e) - static_cast<int64_t>(s.fraction.size());
  return true;
}

// `text` (digits, point, exponent; no sign) as the nearest REAL; past the range of REAL an
// infinity when `order` > 0, else 0.
double nearest_real(std::string_view text, bool negative, int64_t order) {
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc::result_out_of_range)
    v = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  else if (r.ec != std::errc() || r.ptr != text.data() + text.size())
    v = 0;
  return negative ? -v : v;
}

// *out = (the digits of `whole` then `fraction`, as one integer) x 10^exponent, sign applied;
// kept to kMaxDigits significant digits (the rest dropped toward zero) without trailing zeros.
void set_decimal(std::string_view whole, std::string_view fraction, bool negative, int64_t exponent,
                 kh_decimal* out) {
  kh_decimal d{};
  exponent -= static_cast<int64_t>(fraction.size());
  for (std::string_view part : {whole, fraction})
    for (char c : part) {
      if (d.ndigits == 0 && c == '0') continue;
      if (d.ndigits < kMaxDigits) {
        d.digits[d.ndigits++] = c;
      } else {
        ++exponent;
      }
    }
  while (d.ndigits > 0 && d.digits[d.ndigits - 1] == '0') {
    --d.ndigits;
    ++exponent;
  }
  if (d.ndigits > 0) {
    d.negative = negative;
    d.exponent = static_cast<int32_t>(std::clamp(exponent, -kMaxExponent, kMaxExponent));
  }
  *out = d;
}

int ndigits(const kh_decimal& d) {
  return std::min<int>(d.ndigits, kMaxDigits);
}
unsigned digit(char c) {
  return is_digit(c) ? static_cast<unsigned>(c - '0') : 0;
}

using u128 = unsigned __int128;  // holds any coefficient: 10^31 < 2^104

u128 coefficient(const kh_decimal& d) {
  u128 v = 0;
  for (int i = 0; i < ndigits(d); ++i) v = v * 10 + digit(d.digits[i]);
  return v;
}

// Fixed notation of a finite, non-zero REAL, rounded to 15 significant digits, without
// trailing zeros or point. `out` holds kRealFormCap bytes.
constexpr size_t kRealFormCap = 400;  // 1e308 has 309 digits; 5e-324 needs 340 characters
size_t fixed_form(double v, char* out) {
  char sci[32];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, 14);
  const std::string_view s(sci, static_cast<size_t>(r.ptr - sci));  // [-]d.ddddddddddddddde[+-]x
  size_t i = 0, n = 0;
  if (s[0] == '-') {
    out[n++] = '-';
    i = 1;
  }
  char digits[15];
  digits[0] = s[i];
  for (int k = 1; k < 15; ++k) digits[k] = s[i + 1 + k];
  int exp = 0;
  const size_t e = s.find('e');
  const char* ep = s.data() + e + 1 + (s[e + 1] == '+');
  std::from_chars(ep, s.data() + s.size(), exp);
  int count = 15;
  while (count > 1 && digits[count - 1] == '0') --count;
  if (exp >= 0) {
    for (int k = 0; k <= exp; ++k) out[n++] = k < count ? digits[k] : '0';
    if (count > exp + 1) {
      out[n++] = '.';
      for (int k = exp + 1; k < count; ++k) out[n++] = digits[k];
    }
  } else {
    out[n++] = '0';
    out[n++] = '.';
    for (int k = 0; k < -exp - 1; ++k) out[n++] = '0';
    for (int k = 0; k < count; ++k) out[n++] = digits[k];
  }
  return n;
}

// The text when it is nothing but 1 to `most` digits (the common form of a parameter), so that
// it needs no scan; empty otherwise.
std::string_view plain_digits(const char* text, size_t most) {
  if (!text) return {};
  size_t n = 0;
  while (n <= most && is_digit(text[n])) ++n;
  if (n == 0 || n > most || text[n] != 0) return {};
  return {text, n};
}

// The text VARCPTGEN gave out last on this thread, when `text` is that very text: its
// conversions are kept with it.
kuota::standin::detail::ParameterText* given(const char* text) {
  auto* g = kuota::standin::detail::thread_state().parameters.given;
  return g && text && text == g->text.c_str() ? g : nullptr;
}

}  // namespace

bool kuota::standin::reads_as_number(std::string_view text, bool real) {
  if (text.find('\0') != std::string_view::npos) return false;
  return scan(std::string(text).c_str(), real).has_value();
}

namespace {

double text_to_real(const char* text) {
  // Up to 15 digits are an exact REAL.
  if (const std::string_view d = plain_digits(text, 15); !d.empty()) {
    uint64_t v = 0;
    for (char c : d) v = v * 10 + static_cast<uint64_t>(c - '0');
    return static_cast<double>(v);
  }
  const auto s = scan(text, true);
  if (!s) return 0;
  uint64_t coefficient;
  int64_t exponent;
  double v;
  if (small_parts(*s, coefficient, exponent) && exact_scaled(coefficient, exponent, s->negative, v))
    return v;
  return nearest_real(s->body, s->negative, order(*s));
}

void text_to_decimal(const char* text, kh_decimal* out) {
  if (const std::string_view d = plain_digits(text, kMaxDigits); !d.empty()) {
    set_decimal(d, {}, false, 0, out);
    return;
  }
  const auto s = scan(text, false);
  if (!s) {
    *out = kh_decimal{};
    return;
  }
  set_decimal(s->whole, s->fraction, s->negative, 0, out);
}

}  // namespace

extern "C" double kh_text_to_real(const char* text) {
  if (auto* g = given(text)) {
    if (!g->has_real) {
      g->real = text_to_real(text);
      g->has_real = true;
    }
    return g->real;
  }
  return text_to_real(text);
}

extern "C" void kh_text_to_decimal(const char* text, kh_decimal* out) {
  if (!out) return;
  if (auto* g = given(text)) {
    if (!g->has_decimal) {
      text_to_decimal(text, &g->decimal);
      g->has_decimal = true;
    }
    *out = g->decimal;
    return;
  }
  text_to_decimal(text, out);
}

namespace {

constexpr kh_decimal decimal_of(int32_t value) {
  kh_decimal d{};
  uint32_t m = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  if (m != 0) {
    while (m % 10 == 0) {  // trailing zeros go to the exponent
      m /= 10;
      ++d.exponent;
    }
    char rev[10];
    int n = 0;
    for (; m != 0; m /= 10) rev[n++] = static_cast<char>('0' + m % 10);
    while (n > 0) d.digits[d.ndigits++] = rev[--n];
    d.negative = value < 0;
  }
  return d;
}

// The small whole numbers, which modules divide by again and again (100 for a percentage).
constexpr int32_t kSmall = 1000;
constexpr auto kSmallDecimals = [] {
  std::array<kh_decimal, kSmall + 1> t{};
  for (int32_t v = 0; v <= kSmall; ++v) t[static_cast<size_t>(v)] = decimal_of(v);
  return t;
}();

}  // namespace

extern "C" void kh_decimal_from_long(int32_t value, kh_decimal* out) {
  if (!out) return;
  *out = value >= 0 && value <= kSmall ? kSmallDecimals[static_cast<size_t>(value)]
                                       : decimal_of(value);
}

namespace {

// kh_decimal_div() but for a divisor whose digits are "1".
[[gnu::noinline]] void divide(const kh_decimal* a, const kh_decimal* b, kh_decimal* out) {
  const kh_decimal x = *a, y = *b;
  const u128 divisor = coefficient(y);
  if (divisor == 0 || ndigits(x) == 0) {
    *out = kh_decimal{};
    return;
  }
  const bool negative = x.negative != y.negative;
  const int64_t exponent = int64_t{x.exponent} - y.exponent;
  if (divisor == 1) {  // a power of ten: the point moves, the digits stay
    *out = x;
    out->negative = negative;
    out->exponent = static_cast<int32_t>(std::clamp(exponent, -kMaxExponent, kMaxExponent));
    return;
  }
  // Long division of the coefficients, to kMaxDigits significant digits.
  char q[2 * kMaxDigits + 2];
  int n = 0, significant = 0, fraction = 0;
  u128 whole = coefficient(x) / divisor, rest = coefficient(x) % divisor;
  char w[kMaxDigits + 1];
  int wn = 0;
  for (; whole != 0; whole /= 10) w[wn++] = static_cast<char>('0' + static_cast<int>(whole % 10));
  significant = wn;
  while (wn > 0) q[n++] = w[--wn];
  while (significant < kMaxDigits && rest != 0) {
    rest *= 10;
    const int d = static_cast<int>(rest / divisor);
    rest %= divisor;
    q[n++] = static_cast<char>('0' + d);
    ++fraction;
    if (significant > 0 || d != 0) ++significant;
  }
  set_decimal({q, static_cast<size_t>(n)}, {}, negative, exponent - fraction, out);
}

// kh_decimal_to_real() of a value with digits, through the general conversion of text.
[[gnu::noinline]] double nearest_real_of(const kh_decimal* value) {
  char buf[kMaxDigits + 16];
  int n = ndigits(*value);
  for (int i = 0; i < n; ++i) buf[i] = static_cast<char>('0' + digit(value->digits[i]));
  buf[n++] = 'e';
  const auto r = std::to_chars(buf + n, buf + sizeof buf, value->exponent);
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  return nearest_real(text, value->negative, int64_t{ndigits(*value)} + value->exponent);
}

}  // namespace

extern "C" void kh_decimal_div(const kh_decimal* a, const kh_decimal* b, kh_decimal* out) {
  if (!a || !b || !out) return;
  if (ndigits(*a) == 0) {  // 0 divided by anything, 0 included
    *out = kh_decimal{};
    return;
  }
  if (ndigits(*b) == 1 && b->digits[0] == '1') {
    // A power of ten: the point moves, the digits stay.
    const bool negative = a->negative != b->negative;
    const int64_t exponent = int64_t{a->exponent} - b->exponent;
    if (out != a) *out = *a;
    out->negative = negative;
    out->exponent = static_cast<int32_t>(std::clamp(exponent, -kMaxExponent, kMaxExponent));
    return;
  }
  divide(a, b, out);
}

extern "C" double kh_decimal_to_real(const kh_decimal* value) {
  if (!value || ndigits(*value) == 0) return 0;
  if (ndigits(*value) <= 15) {
    uint64_t coefficient = 0;
    for (int i = 0; i < ndigits(*value); ++i)
      coefficient = coefficient * 10 + digit(value->digits[i]);
    double v;
    if (exact_scaled(coefficient, value->exponent, value->negative, v)) return v;
  }
  return nearest_real_of(value);
}

extern "C" int32_t kh_decimal_to_long(const kh_decimal* value) {
  constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (!value || ndigits(*value) == 0) return 0;
  const int64_t whole_digits = int64_t{ndigits(*value)} + value->exponent;
  if (whole_digits <= 0) return 0;
  if (whole_digits > 10) return static_cast<int32_t>(value->negative ? kMin : kMax);
  int64_t v = 0;
  for (int64_t i = 0; i < whole_digits; ++i)
    v = v * 10 + (i < ndigits(*value) ? digit(value->digits[i]) : 0);
  return static_cast<int32_t>(std::clamp(value->negative ? -v : v, kMin, kMax));
}

extern "C" size_t kh_real_text(double value, char* out, size_t cap) {
  using kuota::standin::detail::copy_out;
  if (std::isnan(value)) return copy_out("nan", out, cap);
  if (std::isinf(value)) return copy_out(value > 0 ? "inf" : "-inf", out, cap);
  if (value == 0) return copy_out("0", out, cap);
  char buf[kRealFormCap];
  return copy_out({buf, fixed_form(value, buf)}, out, cap);
}
