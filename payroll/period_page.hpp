// payroll/period_page.hpp: `kuota report`'s work: the page of one period (html/period_page.hpp)
// from its preview, with each loan's projection from that period on drawn beside it. Nothing is
// written to the database. Thread rule: one run or projector at a time per process (calls.hpp).
#pragma once

#include <optional>
#include <string>

#include "period.hpp"
#include "run.hpp"

namespace kuota::payroll {

struct PeriodPageRequest {
  std::string source;                // the database as the operator named it, for the page
  std::optional<std::string> employee;  // only this employee's slip (the totals stay the period's)
  size_t periods = 600;              // at most this many periods in each loan's projection
};

// A page of at most this many loans folds each loan's explanation (kuota explain's text) under
// its row; a larger one would grow by some 2.5 KB a loan.
inline constexpr size_t kExplainedLoans = 1000;

struct PeriodPageSummary {
  std::string html;
  size_t loans = 0, slips = 0;
};

// Previews `period` (the calls and the check of kuota run's preview), explains the loans shown
// (up to kExplainedLoans), projects each from the period on, and makes the page. Fails when the preview or a projection fails, and for
// an employee with no loan in the period.
Result<PeriodPageSummary> period_page(Db& db, const Period& period, const RunSetup& setup,
                                      const PeriodPageRequest& q);

}  // namespace kuota::payroll
