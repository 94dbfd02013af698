// Text to REAL, decimal numbers, and the text form of a REAL.
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

#include "helpers.hpp"

namespace kuota::standin {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Text that is not a plain decimal number gives zero, not an error, so callers can pass bad input
// and compare the result with 0.
kh_decimal decimal(const char* text) {
  kh_decimal d;
  kh_text_to_decimal(text, &d);
  return d;
}

// The quotient is written over its own dividend `d`. Conversion to REAL comes last, so binary
// rounding happens once, after the exact decimal division.
double hundredth(const char* text) {
  kh_decimal d = decimal(text), hundred;
  kh_decimal_from_long(100, &hundred);
  kh_decimal_div(&d, &hundred, &d);
  return kh_decimal_to_real(&d);
}

TEST(Numbers, TextToRealAndToDecimal) {
  // The two columns part where the text has an exponent: "1e3" is 1000 as a REAL but 0 as a
  // decimal, whose reader takes no exponent. Malformed text is 0 as a whole, with no partial
  // reading, so "1 2" is not 1. Only spaces are skipped around a number; a leading tab makes it
  // invalid.
  const struct {
    const char* text;
    double real, decimal;  // kh_text_to_real; kh_text_to_decimal then kh_decimal_to_real
  } cases[] = {
      {"  12 ", 12, 12},
      {"+1.5", 1.5, 1.5},
      {"-0.25", -0.25, -0.25},
      {"1.", 1, 1},
      {".5", 0.5, 0.5},
      {"007", 7, 7},
      {"0.1", 0.1, 0.1},
      {"1e3", 1000, 0},
      {"-2.5E-1", -0.25, 0},
      {"1e+2", 100, 0},
      {"", 0, 0},
      {"   ", 0, 0},
      {"abc", 0, 0},
      {"1,5", 0, 0},
      {".", 0, 0},
      {"-", 0, 0},
      {"1e", 0, 0},
      {"1e+", 0, 0},
      {"1 2", 0, 0},
      {"--1", 0, 0},
      {"1.2.3", 0, 0},
      {"0x10", 0, 0},
      {"inf", 0, 0},
      {"nan", 0, 0},
      {"\t1", 0, 0},
      {"1e400", kInf, 0},
      {"-1e400", -kInf, 0},
      {"1e-400", 0, 0},
      {"0.000e999999999999", 0, 0},
      {"123456789012345678901234567890123456789", 1.2345678901234568e38, 1.2345678901234568e38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
    // Compared exactly, without a tolerance, because the conversion must give the nearest double.
    EXPECT_EQ(kh_text_to_real(c.text), c.real);
    const kh_decimal d = decimal(c.text);
    EXPECT_EQ(kh_decimal_to_real(&d), c.decimal);
  }
  EXPECT_EQ(kh_text_to_real(nullptr), 0);
}

TEST(Numbers, ConversionsRoundCorrectly) {
  // Texts on both sides of the quick path (15 digits, exponents to 22), against from_chars.
  std::mt19937_64 rng(7);
  // The generator has a fixed seed, so each run checks the same 20000 texts and a failure can be
  // repeated.
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    for (int n = 1 + static_cast<int>(rng() % 18); n > 0; --n) t += char('0' + rng() % 10);
    // The point may fall anywhere, both ends included: "123" can become ".123" or "123.". There is
    // at least one digit, so the text is still a number.
    t.insert(rng() % (t.size() + 1), ".");
    // Kept before the exponent (-30 to 30) is added, since the decimal reader would turn a text
    // with an exponent into 0.
    const std::string plain = t;
    t += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    double want;
    std::from_chars(t.data(), t.data() + t.size(), want);
    ASSERT_EQ(kh_text_to_real(t.c_str()), want) << t;
    std::from_chars(plain.data(), plain.data() + plain.size(), want);
    const kh_decimal d = decimal(plain.c_str());
    ASSERT_EQ(kh_decimal_to_real(&d), want) << plain;
  }
}

TEST(Numbers, DecimalDividedByAHundredRoundsOnce) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"12", 0.12},  {"12.5", 0.125}, {"0.07", 0.0007}, {"24", 0.24},
               {"-30", -0.3}, {"0", 0},        {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(hundredth(c.text), c.value) << c.text;
  // 0.07 is already rounded when stored as a double, and the division rounds again, which lands on
  // a neighbour of 0.0007. In decimal, 0.07 / 100 is exactly 0.0007 and is rounded once on
  // conversion.
  EXPECT_NE(0.07 / 100, 0.0007);  // what REAL division would have given
}

TEST(Numbers, DecimalDivision) {
  kh_decimal one, three, two, minus7, zero;
  kh_decimal_from_long(1, &one);
  kh_decimal_from_long(3, &three);
  kh_decimal_from_long(2, &two);
  kh_decimal_from_long(-7, &minus7);
  kh_decimal_from_long(0, &zero);

  kh_decimal q;
  kh_decimal_div(&one, &three, &q);  // cut to the digits a decimal holds
  EXPECT_EQ(q.ndigits, KH_DECIMAL_DIGITS);
  EXPECT_EQ(std::string(q.digits, q.ndigits), std::string(KH_DECIMAL_DIGITS, '3'));
  // The value is the digits as an integer times ten to `exponent`, so a third is a full row of
  // threes scaled down by as many places.
  EXPECT_EQ(q.exponent, -KH_DECIMAL_DIGITS);
  EXPECT_EQ(kh_decimal_to_real(&q), 1.0 / 3);

  kh_decimal_div(&two, &three, &q);  // truncated, not rounded: all sixes
  EXPECT_EQ(std::string(q.digits, q.ndigits), std::string(KH_DECIMAL_DIGITS, '6'));

  // -7 / 2 is written over the dividend, so the division must be finished with an operand before
  // it stores the result there.
  kh_decimal_div(&minus7, &two, &minus7);  // the quotient may replace an operand
  EXPECT_EQ(kh_decimal_to_real(&minus7), -3.5);
  // Dividing by zero gives the decimal zero, which is held as no digits at all.
  kh_decimal_div(&one, &zero, &q);
  EXPECT_EQ(q.ndigits, 0);

  const kh_decimal long_text = decimal("1234567890123456789012345678901234");
  // The text has 34 digits and an exponent of 3 remains, so 31 are kept: the last three are
  // dropped and counted in the exponent, which preserves the magnitude.
  EXPECT_EQ(long_text.ndigits, KH_DECIMAL_DIGITS);
  EXPECT_EQ(long_text.exponent, 3);
  // Zero carries no sign, so "-0" and "0" are the same decimal.
  EXPECT_EQ(decimal("-0").negative, 0);
}

TEST(Numbers, DecimalToLong) {
  // The fraction is cut toward zero (3.99 gives 3, -3.99 gives -3), and a value out of range stops
  // at the nearest limit instead of wrapping: 2147483648 gives INT32_MAX.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"-1", -1},
               {"3.99", 3},
               {"-3.99", -3},
               {"0.5", 0},
               {"257", 257},
               {"1000", 1000},
               {"2147483647", INT32_MAX},
               {"2147483648", INT32_MAX},
               {"-2147483648", INT32_MIN},
               {"-2147483649", INT32_MIN},
               {"99999999999", INT32_MAX},
               {"-99999999999.5", INT32_MIN},
               {"", 0},
               {"1e3", 0}};
  for (const auto& c : cases) {
    const kh_decimal d = decimal(c.text);
    EXPECT_EQ(kh_decimal_to_long(&d), c.value) << c.text;
  }
  kh_decimal d;
  // The magnitude of INT32_MIN is one more than INT32_MAX, so it cannot be negated as an int32_t;
  // the round trip covers that edge.
  kh_decimal_from_long(INT32_MIN, &d);
  EXPECT_EQ(kh_decimal_to_long(&d), INT32_MIN);
}

TEST(Numbers, RealText) {
  // Values are rounded to 15 significant digits and written without an exponent: 0.1 + 0.2 gives
  // "0.3", and 123456789012345678 keeps 123456789012346 and is filled up with zeros. Negative zero
  // loses its sign.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {30, "30"},
      {0.78, "0.78"},
      {0.0006, "0.0006"},
      {-12.5, "-12.5"},
      {1e20, "100000000000000000000"},
      {0.1 + 0.2, "0.3"},
      {1.5e-10, "0.00000000015"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345678.0, "123456789012346000"},
      {999999999999999.9, "1000000000000000"},
      {0.12, "0.12"},
      {-0.0, "0"},
      {0.0, "0"},
      {std::nan(""), "nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) {
    char buf[64];
    EXPECT_EQ(kh_real_text(c.value, buf, sizeof buf), std::strlen(c.text)) << c.text;
    EXPECT_STREQ(buf, c.text);
  }
  char big[400];
  const size_t n = kh_real_text(-std::numeric_limits<double>::max(), big, sizeof big);
  // The largest double has 309 digits before the point, and the minus sign makes 310.
  EXPECT_EQ(n, 310u);
  EXPECT_EQ(std::string_view(big, 6), "-17976");
  // The smallest denormal is about 4.94e-324: "0.", 323 zeros and 15 digits make 340 characters.
  EXPECT_EQ(kh_real_text(std::numeric_limits<double>::denorm_min(), big, sizeof big), 340u);
  char small[3];
  // The return value is the length of the full text, "-12.5", even when the buffer holds less.
  // What fits is stored with its terminator, here two characters in three bytes, so a caller can
  // detect the cut by comparing the result with the buffer size.
  EXPECT_EQ(kh_real_text(-12.5, small, sizeof small), 5u);
  EXPECT_STREQ(small, "-1");
}

}  // namespace
}  // namespace kuota::standin
