// common/dates.hpp: the calendar of the host: day numbers (1 January of year 1 is day 1,
// proleptic Gregorian, years 1 to 9999) and the ISO text form YYYY-MM-DD. Stateless; safe on
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kuota {

struct Ymd {
  int32_t year, month, day;
};
// The day number of a date, 0 when it is not a valid date of years 1 to 9999.
int32_t day_or_zero(int32_t year, int32_t month, int32_t day);
// Day number of a valid date of years 1 to 9999; nullopt for any other.
std::optional<int32_t> day_from_ymd(Ymd d);
// The date of a day number of 1 or more within years 1 to 9999; nullopt otherwise.
std::optional<Ymd> ymd_from_day(int32_t day);
// "YYYY-MM-DD" (exactly that form) to a day number; nullopt when not a valid date.
std::optional<int32_t> parse_iso_date(std::string_view text);
// A day number as "YYYY-MM-DD"; the empty text for no date.
std::string iso_date(int32_t day);

}  // namespace kuota
