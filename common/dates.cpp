// common/dates.cpp: day numbers and their ISO text form.
#include "common/dates.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace kuota {
namespace {

// The date of a count of days since 1970-01-01 (H. Hinnant's civil_from_days).
constexpr Ymd civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  return {static_cast<int32_t>(y), static_cast<int32_t>(m), static_cast<int32_t>(d)};
}

constexpr bool leap(int32_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int32_t kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The day number of a valid date.
constexpr int32_t day_number(int32_t y, int32_t m, int32_t d) {
  const int32_t past = y - 1;  // whole years before this one
  return past * 365 + past / 4 - past / 100 + past / 400 + kDaysBefore[m - 1] + (m > 2 && leap(y)) +
         d;
}

constexpr int32_t kLastDay = day_number(9999, 12, 31);
constexpr int32_t kUnixDay = day_number(1970, 1, 1);
static_assert(day_number(1, 1, 1) == 1 && kLastDay == 3652059 && kUnixDay == 719163);

// For each year 1 to 9999: the day number of the day before its 1 January, times 2, plus 1 in
// a leap year. Dates are read far more often than they are made, and this spares a read the
// divisions of the calendar.
constexpr auto kYears = [] {
  std::array<uint32_t, 10000> t{};
  for (int32_t y = 1; y <= 9999; ++y)
    t[static_cast<size_t>(y)] = static_cast<uint32_t>(day_number(y, 1, 1) - 1) * 2 + leap(y);
  return t;
}();

// The day number of a date, 0 when it is not a valid date.
constexpr int32_t civil_day(int32_t y, int32_t m, int32_t d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return 0;
  const uint32_t year = kYears[static_cast<size_t>(y)];
  const bool leap_year = year & 1;
  if (d > kDays[m - 1] + (m == 2 && leap_year)) return 0;
  return static_cast<int32_t>(year >> 1) + kDaysBefore[m - 1] + (m > 2 && leap_year) + d;
}
static_assert(civil_day(2024, 2, 29) == day_number(2024, 2, 29) &&
              civil_day(2023, 2, 29) == 0 && civil_day(9999, 12, 31) == kLastDay);

}  // namespace

int32_t day_or_zero(int32_t y, int32_t m, int32_t d) {
  return civil_day(y, m, d);
}

std::optional<int32_t> day_from_ymd(Ymd d) {
  const int32_t n = civil_day(d.year, d.month, d.day);
  if (n == 0) return std::nullopt;
  return n;
}

std::optional<Ymd> ymd_from_day(int32_t day) {
  if (day < 1 || day > kLastDay) return std::nullopt;
  return civil_from_days(day - kUnixDay);
}

std::optional<int32_t> parse_iso_date(std::string_view t) {
  if (t.size() != 10) return std::nullopt;
  // A byte below '0' wraps around to a large value, so one test per digit finds any non-digit.
  const auto digit = [&t](size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(t[i])) - unsigned{'0'};
  };
  const unsigned d0 = digit(0), d1 = digit(1), d2 = digit(2), d3 = digit(3), d5 = digit(5),
                 d6 = digit(6), d8 = digit(8), d9 = digit(9);
  if (std::max({d0, d1, d2, d3, d5, d6, d8, d9}) > 9 || t[4] != '-' || t[7] != '-')
    return std::nullopt;
  const int32_t n =
      civil_day(static_cast<int32_t>(d0 * 1000 + d1 * 100 + d2 * 10 + d3),
                  static_cast<int32_t>(d5 * 10 + d6), static_cast<int32_t>(d8 * 10 + d9));
  if (n == 0) return std::nullopt;
  return n;
}

std::string iso_date(int32_t day) {
  const auto d = ymd_from_day(day);
  if (!d) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d->year, d->month, d->day);
  return buf;
}

}  // namespace kuota
