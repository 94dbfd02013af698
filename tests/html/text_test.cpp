// Escaping of untrusted text and the amounts of a page.
#include "html/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kuota::html {
namespace {

TEST(Escape, HostileTextCannotOpenAnElementOrLeaveAnAttribute) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"E001", "E001"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"a'b&c", "a&#39;b&amp;c"},
      {"&amp;", "&amp;amp;"},
      {"Peña Ñandú", "Peña Ñandú"},                          // UTF-8 kept
      {"日本", "日本"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},              // four bytes
      {"a\nb\tc\x01", "a\xE2\x90\x8A" "b\xE2\x90\x89" "c\xE2\x90\x81"},  // C0 shown
      {std::string("a\0b", 3), "a\xE2\x90\x80" "b"},         // NUL shown, not cut
      {"\x7F", "\xE2\x90\xA1"},                              // DEL
      {"\xC2\x85", "\xEF\xBF\xBD"},                          // C1 (NEL)
      {"\xFF<", "\xEF\xBF\xBD&lt;"},                         // not UTF-8
      {"\xC3", "\xEF\xBF\xBD"},                              // cut sequence
      {"\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong '<'
      {"\xE0\x80\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out) << "input: " << c.in;
}

TEST(Escape, LinesKeptOnlyWhereAsked) {
  EXPECT_EQ(escaped("a\nb\tc\r", true), "a\nb\tc\xE2\x90\x8D");
}

TEST(Amount, TwoDecimalsAndThousands) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {0, "0.00"},
      {-0.0, "0.00"},
      {-0.004, "0.00"},          // rounds to nothing: no sign
      {-0.005, "-0.01"},         // 0.005 is just above in binary
      {0.125, "0.12"},           // exactly half: to even, as printf does
      {999.995, "1,000.00"},     // rounding carries into a new group
      {1000, "1,000.00"},
      {8300, "8,300.00"},
      {12696.17, "12,696.17"},
      {-4099, "-4,099.00"},
      {1234567.891, "1,234,567.89"},
      {123456789012.5, "123,456,789,012.50"},
      {1e21, "1,000,000,000,000,000,000,000.00"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(amount(c.in), c.out) << "amount " << c.in;
  EXPECT_EQ(amount(std::numeric_limits<double>::max()).size(), 309 + 102 + 3);
}

TEST(Whole, Thousands) {
  EXPECT_EQ(whole(0), "0");
  EXPECT_EQ(whole(999), "999");
  EXPECT_EQ(whole(1000), "1,000");
  EXPECT_EQ(whole(1234567), "1,234,567");
}

}  // namespace
}  // namespace kuota::html
