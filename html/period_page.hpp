// html/period_page.hpp: the page of one payroll period: its head and totals by concept, the
// loans with nothing charged, then one slip per employee with each loan's figures, notes,
// folded explanation and small projected-balance chart. Written as it is fed, so that a
// period of many loans never needs all its schedules at once. Owns the page's text. Thread
// rule: one thread.
#pragma once

#include <string>
#include <string_view>

#include "model.hpp"

namespace kuota::html {

class PeriodPage {
 public:
  // Writes the document's start, the head, the totals and the loans with nothing charged.
  explicit PeriodPage(const PeriodHead& head);

  // Starts the slip of `empleado` (ending the one before).
  void employee(std::string_view empleado);
  // Adds a loan to the current slip; its projection is read now and not kept.
  void loan(const LoanSlip& l);
  // Ends the page and hands over its text; the writer is then empty.
  std::string finish();

 private:
  void end_slip();

  std::string out_;
  bool in_slip_ = false;
  double slip_installments_ = 0, slip_interest_ = 0;
  size_t slip_loans_ = 0;
};

}  // namespace kuota::html
