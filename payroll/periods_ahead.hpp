// payroll/periods_ahead.hpp: the periods a loan's projection goes through: the database's own
// CPR periods of its payroll type, then periods continued past the last of them at the payroll
// type's length. Plain values; the thread that owns the Db.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "period.hpp"
#include "sqlite.hpp"

namespace kuota::payroll {

// The CPR periods of `tipo_nomina` whose dates are valid, in the order of F_Final (then of
// Periodo).
Result<std::vector<Period>> read_type_periods(Db& db, std::string_view tipo_nomina);

// The period that follows `last`, at the payroll type's length `dias_periodo`: 30 a calendar
// month, 15 a half month (the 1st to the 15th, the 16th to the month's end), 7 a week, any other
// that many days (rounded to whole days). It starts the day after `last` ends and is named from
// its dates as the sample names its periods: TYPE-YYYY-MM, TYPE-YYYY-MM-1 and -2, or for weeks and
// other lengths TYPE-YYYY-MM-DD of its first day. Fails for a length of less than one day, NaN
// (the type is not in TNM) and past the year 9999.
Result<Period> period_after(const Period& last, double dias_periodo);

// One period after another: `known` from index `first` on, then each continued past the one
// before (past the last of `known` when `first` is beyond them). `known` must not be empty.
class PeriodsAhead {
 public:
  PeriodsAhead(std::vector<Period> known, size_t first, double dias_periodo);
  // The next period, and whether CPR holds it.
  Result<Period> next(bool& in_cpr);
  // Whether the periods given so far are all of `known` (the next is a continued one).
  bool past_known() const { return at_ >= known_.size(); }

 private:
  std::vector<Period> known_;
  size_t at_;
  double dias_;
  std::optional<Period> last_;
};

}  // namespace kuota::payroll
