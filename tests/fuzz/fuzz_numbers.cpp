// Fuzz target: any text into the number conversions of the run-time. Checked against
// std::from_chars: a well-formed number is the nearest REAL (an infinity or 0 past the range),
// anything else is 0; a decimal keeps up to 31 digits exactly and dividing it by 100 rounds
// once; its LONG is the truncation, clamped; the text form of a REAL has no exponent and reads
// back as the REAL rounded to 15 significant digits.
#include <kuota/host.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

void check(bool ok, const char* what, const std::string& text) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s for \"%s\"\n", what, text.c_str());
    std::abort();
  }
}

bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

struct Number {
  bool negative = false;
  std::string body;  // digits, point and exponent, without sign and spaces
  int significant = 0;
  bool exponent = false;
};

// Spaces, optional sign, digits with an optional point (at least one digit), an optional
// exponent, spaces; nullopt for anything else.
std::optional<Number> well_formed(const std::string& t) {
  size_t i = 0, end = t.size();
  while (i < end && t[i] == ' ') ++i;
  while (end > i && t[end - 1] == ' ') --end;
  Number n;
  if (i < end && (t[i] == '+' || t[i] == '-')) n.negative = t[i++] == '-';
  const size_t start = i;
  int digits = 0;
  bool leading = true;
  const auto digit = [&] {
    if (i < end && t[i] >= '0' && t[i] <= '9') {
      if (t[i] != '0') leading = false;
      if (!leading) ++n.significant;
      ++digits;
      ++i;
      return true;
    }
    return false;
  };
  while (digit()) {
  }
  if (i < end && t[i] == '.') {
    ++i;
    while (digit()) {
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < end && (t[i] == 'e' || t[i] == 'E')) {
    n.exponent = true;
    ++i;
    if (i < end && (t[i] == '+' || t[i] == '-')) ++i;
    const size_t e = i;
    while (i < end && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == e) return std::nullopt;
  }
  if (i != end) return std::nullopt;
  n.body = t.substr(start, end - start);
  return n;
}

// The nearest REAL to `body` (sign applied); nullopt past the range of REAL.
std::optional<double> nearest(const std::string& body, bool negative) {
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return negative ? -v : v;
}

// `got` is the nearest REAL to `body` (sign applied) or, past the range of REAL, an infinity or
// 0 of that sign. A zero may be of either sign where the text's digits are all zeros.
bool is_nearest(double got, const std::string& body, bool negative) {
  if (const auto want = nearest(body, negative))
    return same_bits(got, *want) || (*want == 0 && got == 0);
  return (std::isinf(got) || got == 0) && std::signbit(got) == negative;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* c = text.c_str();  // the conversions read up to the first zero byte
  const std::string t(c);
  const auto n = well_formed(t);

  const double real = kh_text_to_real(c);
  if (!n)
    check(same_bits(real, 0.0), "malformed text is 0", t);
  else
    check(is_nearest(real, n->body, n->negative), "text to REAL is the nearest REAL", t);

  kh_decimal dec;
  kh_text_to_decimal(c, &dec);
  check(dec.ndigits <= KH_DECIMAL_DIGITS, "at most 31 digits", t);
  if (dec.ndigits > 0)
    check(dec.digits[0] != '0' && dec.digits[dec.ndigits - 1] != '0', "no leading or trailing 0",
          t);
  for (int i = 0; i < dec.ndigits; ++i)
    check(dec.digits[i] >= '0' && dec.digits[i] <= '9', "digit", t);
  const double as_real = kh_decimal_to_real(&dec);
  if (!n || n->exponent) {
    check(dec.ndigits == 0 && same_bits(as_real, 0.0), "no decimal without the form", t);
  } else if (n->significant <= KH_DECIMAL_DIGITS) {
    check(is_nearest(as_real, n->body, n->negative), "decimal to REAL is the nearest REAL", t);

    kh_decimal hundred, quotient;
    kh_decimal_from_long(100, &hundred);
    kh_decimal_div(&dec, &hundred, &quotient);
    check(is_nearest(kh_decimal_to_real(&quotient), n->body + "e-2", n->negative),
          "divided by 100 with one rounding", t);

    const double want = as_real;
    if (n->significant <= 15 && std::fabs(want) < 1e15) {
      const double whole = std::trunc(want);
      const double clamped = std::fmin(std::fmax(whole, -2147483648.0), 2147483647.0);
      check(kh_decimal_to_long(&dec) == static_cast<int32_t>(clamped), "LONG truncated, clamped",
            t);
    }
  }
  kh_decimal self;
  kh_text_to_decimal(c, &self);
  kh_decimal_div(&self, &self, &self);  // the result may alias both operands
  check(dec.ndigits == 0 ? self.ndigits == 0 : kh_decimal_to_real(&self) == 1.0, "x / x", t);

  // The text form of the REAL: fixed notation, 15 significant digits, read back.
  char form[400];
  const size_t len = kh_real_text(real, form, sizeof form);
  check(len < sizeof form && std::strlen(form) == len, "whole form written", t);
  if (std::isfinite(real)) {
    const std::string f(form);
    check(f.find_first_of("eE") == std::string::npos, "no exponent", t);
    check(f.back() != '.' && (f.find('.') == std::string::npos || f.back() != '0'),
          "no trailing zeros or point", t);
    char rounded[40];
    std::snprintf(rounded, sizeof rounded, "%.14e", real);
    const double want = std::strtod(rounded, nullptr);
    check(kh_text_to_real(form) == want, "form reads back as 15 significant digits", t);
  }
  char small[5];
  check(kh_real_text(real, small, sizeof small) == len && std::strncmp(small, form, 4) == 0 &&
            std::strlen(small) == std::min<size_t>(len, 4),
        "cut form", t);
  return 0;
}
