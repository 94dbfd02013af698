// payroll/periods_ahead.cpp: the CPR periods of a type and those continued past them.
#include "periods_ahead.hpp"

#include <cmath>
#include <cstdio>

#include "common/dates.hpp"

namespace kuota::payroll {
namespace {

// Supplies the run of periods a projection walks through. The dated CPR periods of one payroll
// type are read in order, PeriodsAhead hands them out from a starting index, and once they run out
// it derives each further period from the one given last. That last period is the only link
// between the two stages, so it is updated on every successful step.
int32_t days_in_month(int32_t year, int32_t month) {
  static const int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return days[month - 1] + (month == 2 && leap);
}

}  // namespace

Result<std::vector<Period>> read_type_periods(Db& db, std::string_view tipo_nomina) {
  auto s = Stmt::prepare(db,
                         "SELECT Periodo, Tipo_Nomina, F_Inicial, F_Final FROM CPR"
                         " WHERE Tipo_Nomina = ?1 ORDER BY F_Final, Periodo");
  if (!s.ok()) return s.status();
  s->bind(1, tipo_nomina);
  std::vector<Period> periods;
  for (;;) {
    auto row = s->step();
    if (!row.ok()) return row.status();
    if (!*row) return periods;
    Period p;
    p.periodo = s->text(0);
    p.tipo_nomina = s->text(1);
    p.f_inicial = s->iso_day(2).value_or(0);
    p.f_final = s->iso_day(3).value_or(0);
    // A missing or unreadable date became 0 above, so such a period is left out here.
    if (p.f_inicial > 0 && p.f_final > 0) periods.push_back(std::move(p));
  }
}

// With length 15, a period ending 2024-01-31 is followed by 2024-02-01 to 2024-02-15, named with
// -1, and then by 2024-02-16 to 2024-02-29, named with -2. The end comes from the calendar, so
// after a period ending mid-month the next is shorter.
Result<Period> period_after(const Period& last, double dias_periodo) {
  const auto start = ymd_from_day(last.f_final + 1);
  if (last.f_final <= 0 || !start)
    return Status::Error("no period can follow \"" + last.periodo + "\": it ends on no date, or after 9999");
  Period p;
  p.tipo_nomina = last.tipo_nomina;
  p.f_inicial = last.f_final + 1;
  char name[32];
  if (dias_periodo == 30 || dias_periodo == 15) {
    const int32_t month_end = days_in_month(start->year, start->month);
    const bool first_half = dias_periodo == 15 && start->day <= 15;
    p.f_final = *day_from_ymd({start->year, start->month, first_half ? 15 : month_end});
    if (dias_periodo == 30)
      std::snprintf(name, sizeof name, "-%04d-%02d", start->year, start->month);
    else
      std::snprintf(name, sizeof name, "-%04d-%02d-%d", start->year, start->month,
                    first_half ? 1 : 2);
  } else {
    // Tested apart from the check below, which NaN would also fail, to give the message about TNM.
    if (std::isnan(dias_periodo))
      return Status::Error("payroll type \"" + last.tipo_nomina +
                           "\" is not in TNM, whose Dias_Periodo gives the length of the periods "
                           "past \"" + last.periodo + "\"");
    const double days = std::round(dias_periodo);
    // The rounded length is what counts: 0.5 becomes 1 and passes, 0.4 becomes 0 and fails.
    if (!(days >= 1))
      return Status::Error("payroll type \"" + last.tipo_nomina + "\" has Dias_Periodo " +
                           std::to_string(dias_periodo) +
                           ": no period can be continued past \"" + last.periodo + "\"");
    // Computed as a double and bounded before the cast, so a huge length cannot overflow int32_t.
    // Both ends are included: 7 days from day 100 end on day 106.
    const double end = static_cast<double>(p.f_inicial) + days - 1;
    if (end > 3652059 || !ymd_from_day(static_cast<int32_t>(end)))  // 9999-12-31
      return Status::Error("no period can follow \"" + last.periodo + "\" before the year 10000");
    p.f_final = static_cast<int32_t>(end);
    std::snprintf(name, sizeof name, "-%04d-%02d-%02d", start->year, start->month, start->day);
  }
  p.periodo = last.tipo_nomina + name;
  return p;
}

PeriodsAhead::PeriodsAhead(std::vector<Period> known, size_t first, double dias_periodo)
    : known_(std::move(known)), at_(first), dias_(dias_periodo) {
  if (at_ > known_.size()) at_ = known_.size();
  // Only a start past the known periods needs this; otherwise next() sets last_ from the first one
  // it gives.
  if (at_ == known_.size() && !known_.empty()) last_ = known_.back();
}

Result<Period> PeriodsAhead::next(bool& in_cpr) {
  in_cpr = at_ < known_.size();
  if (in_cpr) {
    last_ = known_[at_++];
    return *last_;
  }
  if (!last_) return Status::Error("there is no period to continue from");
  auto p = period_after(*last_, dias_);
  if (!p.ok()) return p.status();
  // Reached only on success, so after a failure another call tries again from the same period.
  last_ = *p;
  return p;
}

}  // namespace kuota::payroll
