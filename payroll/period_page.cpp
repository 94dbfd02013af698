// payroll/period_page.cpp: the period's page from its preview and the loans' projections.
#include "period_page.hpp"

#include <algorithm>
#include <map>

#include "balance_cut.hpp"
#include "check.hpp"
#include "common/dates.hpp"
#include "explain.hpp"
#include "explain_call.hpp"
#include "html/period_page.hpp"
#include "pages.hpp"
#include "projector.hpp"

namespace kuota::payroll {
namespace {

// What the preview gave for the period, and for the page the loans it shows.
struct Preview {
  // Kept in the order in which concepts first turn up; total_at holds indexes because push_back
  // may move the elements.
  std::vector<html::ConceptTotal> totals;
  std::map<std::string, size_t, std::less<>> total_at;  // concept code: index into totals
  std::vector<LoanResult> shown;
  std::set<std::string, std::less<>> employees;
  // Both count the whole period, also when only one employee's loans are shown.
  size_t loans = 0, charged = 0;

  void add_total(const std::string& concepto, const char* kind, double valor) {
    // The index offered is the place a new element would take. A concept keeps the kind of its
    // first entry; later entries add only to the count and the sum, whatever kind they come with.
    auto [at, fresh] = total_at.emplace(concepto, totals.size());
    if (fresh) totals.push_back({concepto, kind, 0, 0});
    totals[at->second].entries += 1;
    totals[at->second].total += valor;
  }
};

// Why a loan of the period got no entry, from what its projection shows of the periods ahead.
std::string why_idle(double balance, const Projection& p) {
  // Tested first, because a loan with nothing owed needs no look at the periods ahead.
  if (balance <= 0) return "nothing is owed";
  // Row 0 is the page's own period, already known to have no entry, so the search starts with the
  // one after it.
  for (size_t i = 1; i < p.rows.size(); ++i)
    if (p.rows[i].due)
      return "not due in this period; the next installment is charged in " +
             p.rows[i].period.periodo + " (" + iso_date(p.rows[i].period.f_final) + ")";
  if (p.end == ProjectionEnd::Never) return "no installment lies ahead: " + p.reason;
  return "no installment is charged in the " + std::to_string(p.rows.size()) +
         " periods ahead";
}

}  // namespace

// Gathers everything before it writes. liquidate fills pv through the sink, explain_loans adds the
// texts, the Projector supplies the periods ahead, and only then are the head and the slips made.
// A failure at any step returns its status and no page.
Result<PeriodPageSummary> period_page(Db& db, const Period& period, const RunSetup& setup,
                                      const PeriodPageRequest& q) {
  Preview pv;
  // Runs for each loan result. The counts and totals are taken before the employee filter, so the
  // head describes the whole period even on one employee's page.
  auto sink = [&](const LoanResult& r) -> Status {
    ++pv.loans;
    pv.employees.emplace(r.empleado);
    pv.charged += !r.rows.empty();
    for (size_t n = 0; n < r.rows.size(); ++n) {
      const ResultRow& e = r.rows[n];
      // The installment is totalled at the amount that gets posted, which can be lower than the
      // module's figure in e.valor; interest and other entries are added as they stand.
      if (static_cast<int>(n) == r.cuota)
        pv.add_total(e.concepto, "installment", posted_installment(r).valor);
      else
        pv.add_total(e.concepto, static_cast<int>(n) == r.interes ? "interest" : "other", e.valor);
    }
    if (!q.employee || r.empleado == *q.employee) pv.shown.push_back(r);
    return Status::Ok();
  };
  RunCheck check(db, period.periodo, setup.pathdll);
  if (Status s = liquidate(db, period, setup, sink, &check); !s.ok()) return s;
  // The check takes part in the run through liquidate, so its problems are collected only after
  // that has succeeded.
  auto problems = check.finish();
  if (!problems.ok()) return problems.status();
  // Without a filter, a period with no loans still gets a page.
  if (q.employee && pv.shown.empty())
    return Status::Error(db.path() + ": employee \"" + *q.employee + "\" has no loan in period \"" +
                         period.periodo + "\"");

  // Each loan's explanation, worked out before the projections take the host over; only on a
  // page of few enough loans to stay small.
  std::vector<std::string> explanations;
  // explanations is either empty or runs parallel to pv.shown, and the slips below pick their text
  // by that same index.
  if (pv.shown.size() <= kExplainedLoans) {
    std::vector<std::string> names;
    for (const LoanResult& r : pv.shown) names.push_back(r.prestamo);
    ExplainSetup es;
    es.module_file = setup.module_file;
    es.pathdll = setup.pathdll;
    auto explained = explain_loans(db, period, names, es);
    if (!explained.ok()) return explained.status();
    for (const Explanation& e : *explained) explanations.push_back(explanation_text(e));
  }

  auto projector = Projector::open(db, setup, period.tipo_nomina);
  if (!projector.ok()) return projector.status();
  const auto& periods = (*projector)->periods();
  // The projector works with positions in its own list of periods, so the page's period has to be
  // found there; projections start from that position.
  const auto at = std::find_if(periods.begin(), periods.end(),
                               [&](const Period& p) { return p.periodo == period.periodo; });
  if (at == periods.end())
    return Status::Error(db.path() + ": period \"" + period.periodo + "\" has no valid dates");
  const size_t first = static_cast<size_t>(at - periods.begin());

  html::PeriodHead head;
  head.source = q.source;
  head.periodo = period.periodo;
  head.tipo_nomina = period.tipo_nomina;
  head.f_inicial = iso_date(period.f_inicial);
  head.f_final = iso_date(period.f_final);
  // Asked about this one period only: a value in the answer means that it is already posted.
  auto posted = first_after_posted(db, {period});
  if (!posted.ok()) return posted.status();
  head.state = *posted ? "already posted: these figures are worked out anew from the loans as "
                         "they are now, after that posting"
                       : "preview: nothing is posted";
  head.loans = pv.loans;
  head.charged = pv.charged;
  head.employees = pv.employees.size();
  if (q.employee) head.filter = "employee " + *q.employee;
  head.totals = pv.totals;
  // Loan problems go with their loan; the others head the page.
  std::multimap<std::string, std::string, std::less<>> loan_problems;
  for (const Problem& p : *problems) {
    if (p.table == "MSP")
      loan_problems.emplace(p.key, (p.column.empty() ? "" : p.column + ": ") + p.what);
    (p.warning ? head.warnings : head.problems).push_back(describe(p));
  }
  if (pv.shown.size() > kExplainedLoans)
    head.note = "The explanation of each loan's figures is folded under it on a page of at most " +
                std::to_string(kExplainedLoans) + " loans; this one shows " +
                std::to_string(pv.shown.size()) +
                ": kuota report --employee E, or kuota explain, gives them.";

  // The slips in the order of Empleado, each employee's loans in the order of Prestamo.
  std::vector<size_t> order(pv.shown.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indexes, not loans, so the indexes into explanations stay valid. Only Empleado is
  // compared; the stable sort leaves each employee's loans in the order the sink received them.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return pv.shown[a].empleado < pv.shown[b].empleado;
  });
  // Each loan is projected as its slip is written, and forgotten after; a loan with nothing
  // charged is projected once before, for the reason that heads the page.
  const auto projection = [&](size_t i) -> Result<Projection> {
    auto loan = (*projector)->loan_at(pv.shown[i].rowid);
    if (!loan.ok()) return loan.status();
    return (*projector)->project(*loan, first, q.periods);
  };
  // Keyed by the index in pv.shown, not by the place in order, so the slip loop finds the same
  // reason again.
  std::map<size_t, std::string> idle_why;
  for (size_t i : order) {
    const LoanResult& r = pv.shown[i];
    if (!r.rows.empty()) continue;
    auto p = projection(i);
    if (!p.ok()) return p.status();
    idle_why[i] = why_idle(pv.shown[i].monto_t - r.acum_pag, *p);
    head.idle.push_back({r.prestamo, r.empleado, idle_why[i]});
  }
  // Counts the places where the employee changes, which is right only because order is sorted: A,
  // A, B gives 1 + 0 + 1 = 2.
  for (size_t k = 0; k < order.size(); ++k)
    head.shown_employees +=
        k == 0 || pv.shown[order[k]].empleado != pv.shown[order[k - 1]].empleado;

  // The head must be complete here, idle loans and employee count included, as the slips follow
  // it.
  html::PeriodPage page(head);
  std::string employee;
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = order[k];
    const LoanResult& r = pv.shown[i];
    // The test on k opens a section for the first loan even if its Empleado is empty and so equals
    // the initial employee.
    if (k == 0 || r.empleado != employee) {
      employee = r.empleado;
      page.employee(employee);
    }
    auto projected = projection(i);
    if (!projected.ok()) return projected.status();
    const Projection& p = *projected;
    html::LoanSlip slip;
    slip.prestamo = r.prestamo;
    slip.concepto = p.loan.concepto;
    slip.balance_before = pv.shown[i].monto_t - r.acum_pag;
    // Stays as it is when there is no installment, so the balance after then equals the balance
    // before.
    double acum = r.acum_pag;
    if (r.cuota >= 0) {
      const double cuota = r.rows[static_cast<size_t>(r.cuota)].valor;
      // With monto_t 1000 and acum_pag 950, a module installment of 80 exceeds the 50 owed: the
      // slip shows the posted amount, with 80 beside it as module_installment.
      const PostedInstallment posted = cut_to_balance(cuota, pv.shown[i].monto_t, r.acum_pag);
      slip.installment = posted.valor;
      if (posted.cut) slip.module_installment = cuota;
      acum = posted.acum_pag;
    }
    if (r.interes >= 0) slip.interest = r.rows[static_cast<size_t>(r.interes)].valor;
    slip.balance_after = pv.shown[i].monto_t - acum;
    const std::string key = "\"" + r.prestamo + "\"";
    for (auto [a, b] = loan_problems.equal_range(key); a != b; ++a)
      slip.warnings.push_back(a->second);
    // module_installment is set only when the installment was cut, so it also serves as the flag
    // for this warning.
    if (slip.module_installment) slip.warnings.push_back("the installment is cut to the balance");
    if (r.rows.empty()) slip.idle_reason = idle_why[i];
    // Moving the text out is fine because order holds each index once.
    if (!explanations.empty()) slip.explanation = std::move(explanations[i]);
    const html::Schedule chart = schedule_model(p);
    // The slip only points to the chart, which therefore has to live until page.loan() has
    // returned.
    slip.projection = &chart;
    page.loan(slip);
  }
  PeriodPageSummary out;
  // Counts the loans on the page after the filter, unlike head.loans, which covers the period.
  out.loans = pv.shown.size();
  out.slips = head.shown_employees;
  out.html = page.finish();
  return out;
}

}  // namespace kuota::payroll
