// Day numbers, the DATE layout and the text forms of dates.
#include "helpers.hpp"

namespace kuota::standin {
namespace {

// Dates are converted between three forms: a day number counted from 1 for 0001-01-01, four bytes
// holding day, month and a two-byte year with the low byte first, and text. The tests check known
// pairs, values that are no date, and then the whole range in sequence. This helper builds the
// bytes independently of the code under test and without checking them, so it can also make
// impossible dates; 2024 becomes 0xE8, 0x07.
std::array<unsigned char, 4> date_bytes(int day, int month, int year) {
  return {static_cast<unsigned char>(day), static_cast<unsigned char>(month),
          static_cast<unsigned char>(year & 0xff), static_cast<unsigned char>(year >> 8)};
}

TEST(Dates, DayNumbersOfKnownDates) {
  // The list leans on leap years: 1461 is 3 * 365 + 366, and 1900-02-28 is followed directly by
  // 1900-03-01 because 1900 had no leap day, unlike 2000.
  const struct {
    Ymd date;
    int32_t day;
  } cases[] = {
      {{1, 1, 1}, 1},          {{1, 12, 31}, 365},        {{4, 12, 31}, 1461},
      {{1900, 2, 28}, 693654}, {{1900, 3, 1}, 693655},    {{1970, 1, 1}, 719163},
      {{2000, 2, 29}, 730179}, {{2000, 3, 1}, 730180},    {{2024, 2, 29}, 738945},
      {{2024, 3, 1}, 738946},  {{9999, 12, 31}, 3652059},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.date.year << "-" << c.date.month << "-" << c.date.day);
    EXPECT_EQ(day_from_ymd(c.date), c.day);
    const auto b = date_bytes(c.date.day, c.date.month, c.date.year);
    EXPECT_EQ(kh_date_to_day(b.data()), c.day);
    std::array<unsigned char, 4> back{};
    kh_day_to_date(c.day, back.data());
    EXPECT_EQ(back, b);
    EXPECT_EQ(kh_day_month(c.day), c.date.month);
    EXPECT_EQ(kh_day_mday(c.day), c.date.day);
  }
}

TEST(Dates, NoDateBothWays) {
  // The year 10000 fits into two bytes but lies past the supported range.
  const std::array<unsigned char, 4> not_dates[] = {
      date_bytes(0, 0, 0),     date_bytes(29, 2, 1900), date_bytes(29, 2, 2023),
      date_bytes(31, 4, 2024), date_bytes(0, 1, 2024),  date_bytes(32, 1, 2024),
      date_bytes(1, 13, 2024), date_bytes(1, 0, 2024),  date_bytes(1, 1, 0),
      date_bytes(1, 1, 10000), {0xff, 0xff, 0xff, 0xff}};
  for (const auto& b : not_dates)
    EXPECT_EQ(kh_date_to_day(b.data()), 0) << int(b[0]) << "." << int(b[1]);

  for (int32_t day : {0, -1, -400000, 3652060, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(day);
    // Filled with nines so that the zeros expected below must have been written by the call.
    std::array<unsigned char, 4> out = {9, 9, 9, 9};
    kh_day_to_date(day, out.data());
    EXPECT_EQ(out, (std::array<unsigned char, 4>{}));
    EXPECT_EQ(kh_day_month(day), 0);
    EXPECT_EQ(kh_day_mday(day), 0);
    EXPECT_EQ(iso_date(day), "");
    EXPECT_FALSE(ymd_from_day(day));
  }
}

TEST(Dates, EveryDayRoundTripsAndTheNextIsTheNextDate) {
  std::array<unsigned char, 4> prev{}, cur{};
  kh_day_to_date(1, prev.data());
  // Starts at 2 because prev already holds day 1, and runs to 9999-12-31. The ASSERT forms stop at
  // the first bad day instead of reporting millions.
  for (int32_t day = 2; day <= 3652059; ++day) {
    kh_day_to_date(day, cur.data());
    ASSERT_EQ(kh_date_to_day(cur.data()), day);
    const int y0 = prev[2] | prev[3] << 8, y1 = cur[2] | cur[3] << 8;
    // Exactly these three steps are allowed: the next day of the same month, the first of the next
    // month, or 31 December to 1 January.
    const bool next_day = y0 == y1 && prev[1] == cur[1] && cur[0] == prev[0] + 1;
    const bool next_month = y0 == y1 && cur[1] == prev[1] + 1 && cur[0] == 1;
    const bool next_year =
        y1 == y0 + 1 && prev[1] == 12 && prev[0] == 31 && cur[1] == 1 && cur[0] == 1;
    ASSERT_TRUE(next_day || next_month || next_year) << "day " << day;
    prev = cur;
  }
}

TEST(Dates, TextForms) {
  char buf[16];
  EXPECT_EQ(kh_date_text(*day_from_ymd({2026, 3, 5}), buf, sizeof buf), 10u);
  EXPECT_STREQ(buf, "05.03.2026");
  kh_date_text(1, buf, sizeof buf);
  EXPECT_STREQ(buf, "01.01.0001");
  // Day 0 is no date and gives an empty text of length 0.
  EXPECT_EQ(kh_date_text(0, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  // The return value is the full length even when the text is cut; three bytes hold two characters
  // and the terminating zero.
  EXPECT_EQ(kh_date_text(1, buf, 3), 10u);  // cut to fit, zero-terminated
  EXPECT_STREQ(buf, "01");

  // Parsing is strict: "+024-02-29" has the right length of ten, but a sign where a digit belongs.
  const struct {
    std::string_view text;
    std::optional<int32_t> day;
  } cases[] = {
      {"2024-02-29", 738945},       {"0001-01-01", 1},           {"2023-02-29", std::nullopt},
      {"0000-01-01", std::nullopt}, {"2024-2-29", std::nullopt}, {"2024-02-29 ", std::nullopt},
      {"2024/02/29", std::nullopt}, {"", std::nullopt},          {"+024-02-29", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_iso_date(c.text), c.day) << '"' << c.text << '"';
  EXPECT_EQ(iso_date(738945), "2024-02-29");
  EXPECT_EQ(iso_date(1), "0001-01-01");
}

}  // namespace
}  // namespace kuota::standin
