// payroll/period_page.hpp: `kuota report`'s work: the page of one period (html/period_page.hpp)
// from its preview, with each loan's projection from that period on drawn beside it. Nothing is
// written to the database. Thread rule: one run or projector at a time per process (calls.hpp).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "period.hpp"
#include "run.hpp"

namespace kuota::payroll {

struct PeriodPageRequest {
  std::string source;                // the database as the operator named it, for the page
  std::optional<std::string> employee;  // only this employee's slip (the totals stay the period's)
  size_t periods = 600;              // at most this many periods in each loan's projection
  // The explanation of a loan's figures, folded under its row; unset or empty: none.
  std::function<std::string(const LoanResult&)> explain;
};

struct PeriodPageSummary {
  std::string html;
  size_t loans = 0, slips = 0;
};

// Previews `period` (the calls and the check of kuota run's preview), projects every loan shown
// from the period on, and makes the page. Fails when the preview or a projection fails, and for
// an employee with no loan in the period.
Result<PeriodPageSummary> period_page(Db& db, const Period& period, const RunSetup& setup,
                                      const PeriodPageRequest& q);

}  // namespace kuota::payroll
