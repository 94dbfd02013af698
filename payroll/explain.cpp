// payroll/explain.cpp: what the explanation's forms share: the outcome's name and sentence, and
// the branch of the installment.
#include "explain.hpp"

#include <kuota/host.h>

#include <cmath>

#include "common/dates.hpp"
#include "explain_form.hpp"

namespace kuota::payroll {

const char* outcome_name(Explanation::Outcome o) {
  using O = Explanation::Outcome;
  switch (o) {
    case O::Charged:
      return "charged";
    case O::NothingCharged:
      return "nothing_charged";
    case O::NotDue:
      return "not_due";
    case O::PaidOff:
      return "paid_off";
    case O::OtherPayrollType:
      return "other_payroll_type";
    case O::NoEmployee:
      return "no_employee";
  }
  // Only a value outside the enumerators gets here.
  return "nothing_charged";
}

std::optional<Branch> branch(const Explanation& e) {
  if (!e.traces.t4) return std::nullopt;
  // Tope 5000 with Interes 240 gives CapCoversInterest, and 240 with 5000 gives
  // InterestExceedsCap. With both at 5000, a Cuota within 5e-10 of 0 still counts as nothing left.
  const TraceT4& t = *e.traces.t4;
  if (t.tope > t.interes) return Branch::CapCoversInterest;
  if (t.tope < t.interes) return Branch::InterestExceedsCap;
  // Equal as traced (15 digits): the cap covered the interest exactly when what it left is
  // nothing next to them.
  return std::fabs(t.cuota) <= 1e-13 * std::fabs(t.tope) ? Branch::CapCoversInterest
                                                         : Branch::InterestExceedsCap;
}

namespace form {

std::string num(double v) {
  char buf[64];
  // The length returned is that of the whole text even when buf is too short, which tells the
  // second call how much room it needs; the extra byte is for the closing zero, and resize drops
  // it again.
  const size_t n = kh_real_text(v, buf, sizeof buf);
  if (n < sizeof buf) return std::string(buf, n);
  std::string big(n + 1, '\0');
  kh_real_text(v, big.data(), big.size());
  big.resize(n);
  return big;
}

std::string date(int64_t day) {
  // A due day is a 64-bit sum that can pass INT32_MAX, so the range is checked before the cast
  // below. Such a day is shown by its number, as "day 3000000000".
  if (day <= 0 || day > INT32_MAX) return day <= 0 ? "no date" : "day " + std::to_string(day);
  const std::string iso = kuota::iso_date(static_cast<int32_t>(day));
  return iso.empty() ? "day " + std::to_string(day) : iso;
}

// The pointer is into e.entries: it holds only while `e` lives and its entries stay unchanged.
const ExplainedEntry* entry(const Explanation& e, ExplainedEntry::Kind k) {
  for (const ExplainedEntry& x : e.entries)
    if (x.kind == k) return &x;
  return nullptr;
}

const standin::LibraryAnswer* parameter(const Explanation& e, std::string_view name) {
  for (const standin::LibraryAnswer& a : e.answers)
    if (a.function == standin::LibraryAnswer::Parameter && a.name == name) return &a;
  return nullptr;
}

const standin::LibraryAnswer* applicable(const Explanation& e) {
  for (const standin::LibraryAnswer& a : e.answers)
    if (a.function == standin::LibraryAnswer::ApplicableSalary) return &a;
  return nullptr;
}

bool debug_on(std::string_view text) {
  kh_decimal d;
  // The copy supplies the closing zero the C call needs, which a string_view need not have. Only
  // the low byte counts: "1" and "257" are on, "0" and "256" are off.
  kh_text_to_decimal(std::string(text).c_str(), &d);
  return (static_cast<uint32_t>(kh_decimal_to_long(&d)) & 0xffu) != 0;
}

}  // namespace form

std::string summary(const Explanation& e) {
  using O = Explanation::Outcome;
  const LoanState& l = e.loan;
  switch (e.outcome) {
    case O::Charged: {
      std::string s = "charged";
      // Either entry may be missing, so each adds its own words: "charged an installment of 500
      // (cut to the balance from 800) and interest of 24; the balance after posting is 0", or just
      // "charged interest of 24" and the balance.
      if (const ExplainedEntry* c = form::entry(e, ExplainedEntry::Installment))
        s += " an installment of " + form::num(c->valor) +
             (c->cut ? " (cut to the balance from " + form::num(c->valor_modulo) + ")" : "");
      if (const ExplainedEntry* i = form::entry(e, ExplainedEntry::Interest))
        s += std::string(form::entry(e, ExplainedEntry::Installment) ? " and" : "") +
             " interest of " + form::num(i->valor);
      if (e.balance_after) s += "; the balance after posting is " + form::num(*e.balance_after);
      return s;
    }
    case O::NothingCharged:
      return "worked out, but nothing is charged: the installment and the interest are 0 or less";
    case O::NotDue:
      return "not due in this period, so nothing is charged" +
             (e.due && e.due->next_periodo ? "; next due in " + *e.due->next_periodo
                                           : std::string());
    case O::PaidOff:
      // The module's own balance from T1 comes first; the loan's row gives the figure only when
      // that trace is absent.
      return "paid off: the balance is " +
             (e.traces.t1 ? form::num(e.traces.t1->saldo) : form::num(l.monto_t - l.acum_pag)) +
             ", so nothing is charged";
    case O::OtherPayrollType:
      return "not liquidated in this period: employee " + l.empleado + " is of payroll type " +
             e.loan_tipo_nomina + ", the period is of " + e.tipo_nomina;
    case O::NoEmployee:
      return "not liquidated in any period: employee " + l.empleado + " is not in EMP";
  }
  return {};
}

}  // namespace kuota::payroll
