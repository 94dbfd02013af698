// payroll/projection.cpp: the projection loop.
#include "projection.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "balance_cut.hpp"
#include "traces.hpp"

namespace kuota::payroll {
namespace {

// Periods in a row that must charge nothing before the projection gives up: enough to cover
// the loan's interval between installments twice, at this period's length, and at least 3.
size_t stall_window(int64_t dias_abono, const Period& p, size_t max_rows) {
  const int64_t length = std::max<int64_t>(1, int64_t{p.f_final} - p.f_inicial + 1);
  const int64_t days = std::clamp<int64_t>(dias_abono, 0, int64_t{1} << 40);
  const int64_t w = 2 * ((days + length - 1) / length) + 1;
  return static_cast<size_t>(std::clamp<int64_t>(w, 3, static_cast<int64_t>(max_rows) + 1));
}

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Why the installments of `loan`'s call in `period` do not pay it off, from the cap and the
// interest that the module's own trace of that call shows; empty when the cap covers the
// interest (the pace is the installment's) or the trace is not there.
Result<std::string> cap_reason(LoanCalls& calls, const LoanState& loan, const Period& period) {
  calls.set_period(period);
  LoanResult r;
  Witnessed w;
  if (Status s = calls.call_witnessed(loan, r, w); !s.ok()) return s;
  const std::optional<TraceT3> t3 = read_traces(w.notices).t3;  // the trace of the cap
  if (!t3) return std::string();
  const double cap = t3->tope, interest = t3->interes;
  if (cap > interest) return std::string();
  if (t3->salariobase == 0)
    return "there is no base salary, so the cap is 0 and the interest (" + two_decimals(interest) +
           " a period) exceeds it";
  if (cap == interest)
    return "the interest (" + two_decimals(interest) + " a period) takes all of the cap";
  return "the interest (" + two_decimals(interest) + " a period) exceeds the cap (" +
         two_decimals(cap) + "), so each installment is only a share of the interest";
}

}  // namespace

Result<Projection> project(LoanCalls& calls, const LoanState& start, PeriodsAhead& periods,
                           const ProjectionLimits& limits) {
  Projection p;
  p.loan = start;
  LoanState loan = start;
  if (loan.monto_t - loan.acum_pag <= 0) {
    p.end = ProjectionEnd::PaidOff;
    p.reason = "nothing is owed";
    return p;
  }
  LoanResult r;
  size_t idle = 0, interest_only = 0;  // the periods in a row that charged no installment
  // The loan as the last call that computed an installment found it, and that call's period.
  std::optional<std::pair<LoanState, Period>> last_computed;
  const auto explain_pace = [&]() -> Status {
    if (!last_computed) return Status::Ok();
    auto why = cap_reason(calls, last_computed->first, last_computed->second);
    if (!why.ok()) return why.status();
    if (why->empty()) return Status::Ok();
    p.end = ProjectionEnd::Never;
    p.reason = std::move(*why);
    return Status::Ok();
  };
  while (p.rows.size() < limits.max_rows) {
    bool in_cpr = true;
    auto period = periods.next(in_cpr);
    if (!period.ok()) return period.status();
    calls.set_period(*period);
    if (Status s = calls.call(loan, r); !s.ok()) return s;

    if (!r.rows.empty()) last_computed.emplace(loan, *period);
    ProjectedRow row;
    row.period = std::move(*period);
    row.in_cpr = in_cpr;
    row.balance_before = loan.monto_t - loan.acum_pag;
    if (r.interes >= 0) row.interest = r.rows[static_cast<size_t>(r.interes)].valor;
    if (r.cuota >= 0) {
      const double cuota = r.rows[static_cast<size_t>(r.cuota)].valor;
      const PostedInstallment posted = cut_to_balance(cuota, loan.monto_t, loan.acum_pag);
      row.due = true;
      row.installment = posted.valor;
      if (posted.cut) row.module_installment = cuota;
      loan.acum_pag = posted.acum_pag;
      loan.f_ult_abono = row.period.f_final;
    } else {
      loan.f_ult_abono = r.f_ult_abono_after;
    }
    row.balance_after = loan.monto_t - loan.acum_pag;
    p.total_interest += row.interest;
    p.total_installments += row.installment;
    const bool charged = row.installment > 0;
    idle = charged ? 0 : idle + 1;
    interest_only = charged || row.interest <= 0 ? 0 : interest_only + 1;
    const Period& last = row.period;
    p.rows.push_back(std::move(row));

    if (p.rows.back().balance_after <= 0) {
      p.end = ProjectionEnd::PaidOff;
      return p;
    }
    if (!in_cpr && last.f_inicial > limits.settled_after &&
        idle >= stall_window(loan.dias_abono, last, limits.max_rows)) {
      p.end = ProjectionEnd::Never;
      p.reason = interest_only == idle
                     ? "the installment is 0 in every period, with interest charged"
                     : "nothing is charged in " + std::to_string(idle) + " periods in a row";
      if (Status s = explain_pace(); !s.ok()) return s;
      return p;
    }
  }
  p.end = ProjectionEnd::Limit;
  if (Status s = explain_pace(); !s.ok()) return s;
  return p;
}

}  // namespace kuota::payroll
