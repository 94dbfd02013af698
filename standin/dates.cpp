// Dates as the host interface gives them: the 4-byte DATE layout (day, month, 16-bit
// little-endian year) and its text form; the calendar is common/dates.hpp.
#include <cstdio>

#include "common/dates.hpp"
#include "standin/state.hpp"

using namespace kuota;
using namespace kuota::standin;

extern "C" int32_t kh_date_to_day(const unsigned char date[4]) {
  if (!date) return 0;
  return day_or_zero(rec::load<uint16_t>(date + 2), date[1], date[0]);
}

extern "C" void kh_day_to_date(int32_t day, unsigned char date[4]) {
  if (!date) return;
  const auto d = ymd_from_day(day);
  if (!d) {
    date[0] = date[1] = date[2] = date[3] = 0;
    return;
  }
  date[0] = static_cast<unsigned char>(d->day);
  date[1] = static_cast<unsigned char>(d->month);
  rec::store<uint16_t>(date + 2, static_cast<uint16_t>(d->year));
}

extern "C" int32_t kh_day_month(int32_t day) {
  const auto d = ymd_from_day(day);
  return d ? d->month : 0;
}

extern "C" int32_t kh_day_mday(int32_t day) {
  const auto d = ymd_from_day(day);
  return d ? d->day : 0;
}

extern "C" size_t kh_date_text(int32_t day, char* out, size_t cap) {
  char buf[16] = "";
  int n = 0;
  if (const auto d = ymd_from_day(day))
    n = std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d->day, d->month, d->year);
  return detail::copy_out({buf, static_cast<size_t>(n)}, out, cap);
}
