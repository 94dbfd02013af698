// payroll/projection.hpp: a loan's future, period after period, worked out by the module: each
// period's call made in memory with the loan as the postings before it would leave it, and
// nothing written. Plain results; the calls' thread rule (calls.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calls.hpp"
#include "periods_ahead.hpp"

namespace kuota::payroll {

struct ProjectedRow {
  Period period;
  bool in_cpr = true;        // CPR holds the period (not one continued past it)
  double balance_before = 0;  // Monto_T - Acum_Pag before the period
  double interest = 0;        // the interest entry; 0: none
  double installment = 0;     // the installment as posted; 0: none
  double balance_after = 0;
  bool due = false;                          // the module made an installment entry
  std::optional<double> module_installment;  // its figure, where the posting cut it
};

enum class ProjectionEnd {
  PaidOff,  // the balance is 0 or less after the last row (or before the first)
  Never,    // no installment lies ahead: `reason` says why
  Limit,    // still owed after the rows asked for
};

struct Projection {
  LoanState loan;  // as the projection starts
  std::vector<ProjectedRow> rows;
  ProjectionEnd end = ProjectionEnd::Limit;
  std::string reason;  // with Never (and PaidOff before any row): why, as a phrase
  double total_interest = 0, total_installments = 0;
};

struct ProjectionLimits {
  size_t max_rows = 600;
  // The day after which nothing the loan's figures depend on changes (its employee's last
  // salary record): past it and past the known periods, a run of periods that charge no
  // installment ends the projection as Never.
  int32_t settled_after = 0;
};

// Projects `loan` through the periods `periods` gives, with `calls` set up over the loan's
// payroll type. Between calls it posts as the host does: Acum_Pag grows by the installment cut
// to the balance (cut_to_balance), and F_Ult_Abono becomes the period's end when an installment
// was charged, and otherwise what the call left. Stops when the balance is paid off, after
// `limits.max_rows` rows, or (Never) once enough periods in a row to cover the loan's interval
// twice charge no installment with nothing left to change (see ProjectionLimits). A loan still
// owed at the end whose last computed call shows, in the module's own trace, a cap no greater
// than the interest is Never too, with the cap and the interest in `reason` (its installments
// are then only a share of the interest). Fails when a call fails or no further period
// can be made.
Result<Projection> project(LoanCalls& calls, const LoanState& loan, PeriodsAhead& periods,
                           const ProjectionLimits& limits);

}  // namespace kuota::payroll
