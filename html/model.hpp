// html/model.hpp: what a page shows, as plain values: a loan's projected schedule and a
// period's slips. The caller fills them; the writers only read them. Dates are YYYY-MM-DD
// text and amounts are as posted (after any cut to the balance). Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kuota::html {

// One period of a loan's projected schedule.
struct ScheduleRow {
  std::string periodo;             // CPR.Periodo, or the name given to a period beyond CPR's
  std::string f_inicial, f_final;  // the period's dates
  bool in_cpr = true;              // the database holds the period (not one continued past it)
  double balance_before = 0;       // Monto_T - Acum_Pag before the period
  double interest = 0;             // the interest entry (0: none)
  double installment = 0;          // the installment as posted (0: none)
  double balance_after = 0;
  bool due = false;                // an installment entry was made
  std::optional<double> module_installment;  // the module's own figure, when it was cut
};

// How a schedule ends.
enum class ScheduleEnd {
  PaidOff,  // the balance reached 0 (or below) in the last row
  Never,    // the installment does not reduce the balance (`reason` says why)
  Limit,    // still owed after the rows asked for
};

struct Schedule {
  std::string prestamo, empleado, concepto;
  std::vector<ScheduleRow> rows;
  ScheduleEnd end = ScheduleEnd::Limit;
  std::string reason;  // with Never: why, in a phrase ("the interest exceeds the cap")
  double total_interest = 0, total_installments = 0;  // over the rows
};

// A total of the period's entries under one concept.
struct ConceptTotal {
  std::string concepto;
  std::string kind;  // "installment", "interest" or another word for entries of neither
  size_t entries = 0;
  double total = 0;
};

// A loan of the period with nothing charged, and why.
struct IdleLoan {
  std::string prestamo, empleado, why;
};

// The head of a period's page, known before its slips.
struct PeriodHead {
  std::string source;  // the database, as the operator named it
  std::string periodo, tipo_nomina, f_inicial, f_final;
  std::string state;   // e.g. "preview: nothing is posted"
  size_t loans = 0, charged = 0, employees = 0;
  size_t shown_employees = 0;   // slips on this page (fewer when limited to some employees)
  std::string filter;           // what limits the slips ("employee E001"), empty: none
  std::vector<ConceptTotal> totals;
  std::vector<IdleLoan> idle;
  std::vector<std::string> problems;  // what keeps the period from being posted
  std::vector<std::string> warnings;  // what does not, but should be looked at
  std::string note;                   // a sentence about the page itself; empty: none
};

// One loan on an employee's slip.
struct LoanSlip {
  std::string prestamo, concepto;
  double balance_before = 0, balance_after = 0;
  std::optional<double> installment, interest;  // as posted; none: no entry
  std::optional<double> module_installment;     // the module's own figure, when it was cut
  std::vector<std::string> warnings;
  std::string idle_reason;   // why nothing was charged; empty when something was
  std::string explanation;   // shown folded under the loan; empty: none
  const Schedule* projection = nullptr;  // drawn small beside the loan; not owned; may be null
};

}  // namespace kuota::html
