// payroll/pages.cpp: projections as page models.
#include "pages.hpp"

#include "common/dates.hpp"
#include "html/schedule_page.hpp"

namespace kuota::payroll {

// Copies a projection into the model the HTML code draws from, row by row in the same order, with
// day numbers turned into ISO date text. schedule_page hands that model straight to the HTML
// writer, so a field left out here is missing from the page as well.
html::Schedule schedule_model(const Projection& p) {
  html::Schedule s;
  s.prestamo = p.loan.prestamo;
  s.empleado = p.loan.empleado;
  s.concepto = p.loan.concepto;
  s.rows.reserve(p.rows.size());
  for (const ProjectedRow& r : p.rows) {
    html::ScheduleRow row;
    row.periodo = r.period.periodo;
    row.f_inicial = iso_date(r.period.f_inicial);
    row.f_final = iso_date(r.period.f_final);
    row.in_cpr = r.in_cpr;
    row.balance_before = r.balance_before;
    row.interest = r.interest;
    row.installment = r.installment;
    row.balance_after = r.balance_after;
    row.due = r.due;
    row.module_installment = r.module_installment;
    s.rows.push_back(std::move(row));
  }
  // Whatever is neither PaidOff nor Never becomes Limit, so a new ProjectionEnd value would show
  // as Limit without a compile error.
  s.end = p.end == ProjectionEnd::PaidOff ? html::ScheduleEnd::PaidOff
          : p.end == ProjectionEnd::Never ? html::ScheduleEnd::Never
                                          : html::ScheduleEnd::Limit;
  s.reason = p.reason;
  s.total_interest = p.total_interest;
  s.total_installments = p.total_installments;
  return s;
}

std::string schedule_page(const LoanProjection& p, std::string_view source) {
  return html::schedule_page(schedule_model(p.projection), source);
}

}  // namespace kuota::payroll
