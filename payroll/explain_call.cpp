// payroll/explain_call.cpp: the calls behind an explanation.
#include "explain_call.hpp"

#include <kuota/host.h>

#include "periods_ahead.hpp"
#include "post.hpp"

namespace kuota::payroll {
namespace {

int32_t day_of(const Stmt& s, int col) {
  // 0 is the "no date" value that due_rule() and both date forms test for with <= 0.
  return s.iso_day(col).value_or(0);  // NULL and text that is not a date: 0
}

// The loan's row of MSP, its concept's Cpto_Interes (none when CMP has no such concept) and
// its employee's Tipo_Nomina (none when the employee is not in EMP).
struct Loan {
  LoanState state;
  std::optional<std::string> cpto_interes, tipo_nomina;
};

Result<std::optional<Loan>> read_loan(Stmt& s, const std::string& prestamo) {
  // One prepared statement serves every loan, so it is reset before the next key is bound. A loan
  // not found is an empty optional, not an error; the caller turns it into a message.
  s.reset();
  s.bind(1, std::string_view(prestamo));
  auto found = s.step();
  if (!found.ok()) return found.status();
  if (!*found) return std::optional<Loan>();
  Loan l;
  LoanState& r = l.state;
  r.prestamo = s.text(0);
  r.empleado = s.text(1);
  r.concepto = s.text(2);
  r.f_prestamo = day_of(s, 3);
  r.monto_t = s.real(4);
  r.acum_pag = s.real(5);
  r.dias_abono = s.integer(6);
  r.f_ult_abono = day_of(s, 7);
  r.rowid = s.integer(10);
  // The LEFT JOINs give NULL where CMP or EMP has no matching row. Testing for it keeps "no such
  // row" apart from a row whose text is empty, which explain_loans() needs to tell NoEmployee from
  // OtherPayrollType.
  if (!s.is_null(8)) l.cpto_interes = std::string(s.text(8));
  if (!s.is_null(9)) l.tipo_nomina = std::string(s.text(9));
  return std::optional<Loan>(std::move(l));
}

// The due rule's dates for a call that went through the due check.
DueRule due_rule(const LoanState& l, const Period& p, const LoanResult& r, bool calculated) {
  DueRule d;
  // The last date is taken after the call, but whether it came from the loan date is judged by the
  // row as read, before the call could fill it in.
  d.last = r.f_ult_abono_after;
  d.from_loan_date = l.f_ult_abono <= 0;
  // Widened before the addition, so a large Dias_Abono cannot overflow 32 bits.
  d.due_day = int64_t{d.last} + l.dias_abono;
  // February's end is counted as day 30: a period ending on 28 February gets 2 days more, one
  // ending on the 29th gets 1. Any other end gets none.
  if (p.f_final > 0 && kh_day_month(p.f_final) == 2 && kh_day_mday(p.f_final) >= 28)
    d.adjustment = 30 - kh_day_mday(p.f_final);
  d.limit = int64_t{p.f_final} + d.adjustment;
  d.due = calculated;
  return d;
}

// The rest of `e` from the call's result and evidence, with the installment as the host
// posts it.
void from_call(Explanation& e, const LoanResult& r, Witnessed w) {
  using O = Explanation::Outcome;
  const LoanState& l = e.loan;
  e.dias_periodo = w.dias_periodo;
  e.notices = std::move(w.notices);
  e.salary_modules = std::move(w.salary_modules);
  e.answers = std::move(w.answers);
  // The traces are read from e.notices, so the notices must have been moved in first.
  e.traces = read_traces(e.notices);
  // Trace T1 is the sign that the module got as far as calculating; next_due() relies on the same
  // sign.
  const bool calculated = e.traces.t1.has_value();
  // Equal days mean no due check, so e.due stays empty: Dias_Abono 15 in a 15-day period has none,
  // 30 in the same period has one.
  if (static_cast<double>(l.dias_abono) != e.dias_periodo) {
    const Period p{e.periodo, e.tipo_nomina, e.f_inicial, e.f_final};
    e.due = due_rule(l, p, r, calculated);
  }
  for (size_t n = 0; n < r.rows.size(); ++n) {
    ExplainedEntry x;
    x.orden = static_cast<int>(n + 1);
    x.concepto = r.rows[n].concepto;
    x.valor_modulo = x.valor = r.rows[n].valor;
    // r.interes and r.cuota are positions in r.rows. A row that is neither stays Other, and the
    // installment test comes second, so it would win if both named the same row.
    if (static_cast<int>(n) == r.interes) x.kind = ExplainedEntry::Interest;
    if (static_cast<int>(n) == r.cuota) {
      x.kind = ExplainedEntry::Installment;
      const PostedInstallment posted = posted_installment(r);
      x.valor = posted.valor;
      x.cut = posted.cut;
      // Taken from the Acum_Pag that posting leaves, so it reflects the cut installment and not
      // the module's figure.
      e.balance_after = l.monto_t - posted.acum_pag;
    }
    e.entries.push_back(std::move(x));
  }
  // The order matters: without T1 there is no balance to look at, and a balance of 0 or less makes
  // the loan PaidOff even if rows were appended.
  if (!calculated)
    e.outcome = e.due ? O::NotDue : O::NothingCharged;
  else if (e.traces.t1->saldo <= 0)
    e.outcome = O::PaidOff;
  else
    e.outcome = e.entries.empty() ? O::NothingCharged : O::Charged;
  // With no installment among the entries nothing is paid off the loan, so the balance is the one
  // it had.
  if (e.outcome == O::Charged && !e.balance_after) e.balance_after = l.monto_t - l.acum_pag;
}

// For a loan not due: the first later period of its type in which the module works it out,
// calling it for each in turn (no more than `most` of them).
Status next_due(LoanCalls& calls, const LoanState& l, const std::vector<Period>& periods,
                const Period& period, size_t most, DueRule& d) {
  LoanResult r;
  Witnessed w;
  for (const Period& p : periods) {
    // Only periods that end later count, and skipped ones do not use up the limit. The first hit
    // is the answer, so the result follows the order of `periods`.
    if (p.f_final <= period.f_final || p.periodo == period.periodo) continue;
    if (d.periods_tried == most) break;
    ++d.periods_tried;
    calls.set_period(p);
    if (Status s = calls.call_witnessed(l, r, w); !s.ok()) return s;
    if (read_traces(w.notices).t1) {
      d.next_periodo = p.periodo;
      d.next_f_inicial = p.f_inicial;
      d.next_f_final = p.f_final;
      break;
    }
  }
  // `calls` is shared by all the loans, so the run's own period is put back before the next one is
  // called.
  calls.set_period(period);
  return Status::Ok();
}

}  // namespace

Result<std::vector<Explanation>> explain_loans(Db& db, const Period& period,
                                               const std::vector<std::string>& prestamos,
                                               const ExplainSetup& setup) {
  auto loan_q = Stmt::prepare(
      db,
      "SELECT M.Prestamo, M.Empleado, M.Concepto, M.F_Prestamo, M.Monto_T, M.Acum_Pag,"
      " M.Dias_Abono, M.F_Ult_Abono, C.Cpto_Interes, E.Tipo_Nomina, M.rowid"
      " FROM MSP M LEFT JOIN CMP C ON C.Concepto = M.Concepto"
      " LEFT JOIN EMP E ON E.Empleado = M.Empleado WHERE M.Prestamo = ?1");
  if (!loan_q.ok()) return loan_q.status();
  // All loans are read before the module is set up, so an unknown one fails the request before any
  // call is made.
  std::vector<Loan> loans;
  for (const std::string& p : prestamos) {
    auto l = read_loan(*loan_q, p);
    if (!l.ok()) return l.status();
    if (!*l) return Status::Error(db.path() + ": there is no loan \"" + p + "\" in MSP");
    loans.push_back(std::move(**l));
  }
  auto periods = read_type_periods(db, period.tipo_nomina);
  if (!periods.ok()) return periods.status();
  RunSetup run_setup;
  run_setup.module_file = setup.module_file;
  run_setup.pathdll = setup.pathdll;
  auto run = read_run(db, period, run_setup, nullptr);
  if (!run.ok()) return run.status();
  const Events events;
  LoanCalls calls(db, *run, events);
  if (Status s = calls.set_up(); !s.ok()) return s;

  std::vector<Explanation> out;
  LoanResult r;
  for (const Loan& l : loans) {
    Explanation e;
    e.periodo = period.periodo;
    e.tipo_nomina = period.tipo_nomina;
    e.f_inicial = period.f_inicial;
    e.f_final = period.f_final;
    e.loan = l.state;
    e.cpto_interes = l.cpto_interes;
    e.loan_tipo_nomina = l.tipo_nomina.value_or("");
    // The first two cases make no call: the traces, entries and answers stay empty, and the forms
    // show them as not reached. The missing employee is tested first because the next test reads
    // the payroll type.
    if (!l.tipo_nomina) {
      e.outcome = Explanation::Outcome::NoEmployee;
    } else if (*l.tipo_nomina != period.tipo_nomina) {
      e.outcome = Explanation::Outcome::OtherPayrollType;
      auto of_type = read_type_periods(db, *l.tipo_nomina);
      if (!of_type.ok()) return of_type.status();
      for (const Period& p : *of_type) e.loan_type_periods.push_back(p.periodo);
    } else {
      Witnessed w;
      if (Status s = calls.call_witnessed(l.state, r, w); !s.ok()) return s;
      from_call(e, r, std::move(w));
      if (e.outcome == Explanation::Outcome::NotDue) {
        // from_call() gives NotDue only when it has filled e.due, so there is a rule here to
        // complete. `periods` fits the loan, as its payroll type equals the period's in this
        // branch.
        if (Status s = next_due(calls, l.state, *periods, period, setup.later_periods, *e.due);
            !s.ok())
          return s;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace kuota::payroll
