// Fuzz target: any four bytes as a DATE, the same bytes as a day number, and any text as an
// ISO date. Checked against an independent calendar: a valid DATE has a positive day number
// that converts back to the same four bytes, with its month and day; anything else is no date.
#include <kuota/host.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standin/standin.hpp"

namespace {

constexpr int32_t kLastDay = 3652059;  // 9999-12-31

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

bool valid(int year, int month, int day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  unsigned char date[4] = {};
  std::memcpy(date, data, size < 4 ? size : 4);
  const int year = date[2] | date[3] << 8;

  const int32_t day = kh_date_to_day(date);
  if (valid(year, date[1], date[0])) {
    check(day >= 1 && day <= kLastDay, "valid DATE has a day number in range");
    unsigned char back[4];
    kh_day_to_date(day, back);
    check(std::memcmp(back, date, 4) == 0, "DATE to day number and back");
    check(kh_day_month(day) == date[1] && kh_day_mday(day) == date[0], "month and day");
    char t[16];
    std::snprintf(t, sizeof t, "%02d.%02d.%04d", date[0], date[1], year);
    char form[16];
    check(kh_date_text(day, form, sizeof form) == 10 && std::strcmp(form, t) == 0, "text form");
    unsigned char next[4];
    kh_day_to_date(day + 1, next);
    check(day == kLastDay ? kh_date_to_day(next) == 0 : kh_date_to_day(next) == day + 1,
          "the next day");
  } else {
    check(day == 0, "empty or invalid DATE is no date");
  }

  // The same bytes as a day number.
  int32_t n;
  std::memcpy(&n, date, 4);
  unsigned char d[4];
  kh_day_to_date(n, d);
  if (n >= 1 && n <= kLastDay) {
    check(kh_date_to_day(d) == n, "day number to DATE and back");
    check(kh_day_month(n) == d[1] && kh_day_mday(n) == d[0], "month and day of a day number");
  } else {
    check((d[0] | d[1] | d[2] | d[3]) == 0, "no date gives the empty DATE");
    check(kh_day_month(n) == 0 && kh_day_mday(n) == 0, "no month or day for no date");
    char form[4] = "x";
    check(kh_date_text(n, form, sizeof form) == 0 && form[0] == 0, "no date is the empty text");
  }

  // Any text as "YYYY-MM-DD".
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = kuota::parse_iso_date(text))
    check(kuota::iso_date(*parsed) == text, "ISO date read back");
  return 0;
}
