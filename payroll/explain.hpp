// payroll/explain.hpp: the explanation of one loan's figures in one period, as data, and its
// text and JSON forms. Every figure of the calculation is the module's own: the values its
// traces show, the entries it appended and what the host answered it (the library's answers,
// the salary modules it called). The host adds only its own rules: where the balance comes
// from, the cut of an installment to the balance when posted, and the due rule's dates. Plain
// values, no I/O; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calls.hpp"
#include "standin/evidence.hpp"
#include "traces.hpp"

namespace kuota::payroll {

// One entry the module appended, and what the host posts of it.
struct ExplainedEntry {
  int orden = 0;  // 1, 2
  std::string concepto;
  enum Kind { Installment, Interest, Other } kind = Other;
  double valor_modulo = 0;  // as the module appended it
  double valor = 0;         // as the host posts it (the installment cut to the balance)
  bool cut = false;
};

// The due rule as it applied to a loan whose Dias_Abono differs from the period's days.
struct DueRule {
  int32_t last = 0;             // the last installment's date the call worked from
  bool from_loan_date = false;  // F_Ult_Abono held no date: the loan date was taken
  int64_t due_day = 0;          // last + Dias_Abono
  int32_t adjustment = 0;       // days added to a period end of 28 or 29 February
  int64_t limit = 0;            // the period end plus the adjustment
  bool due = false;             // the module calculated the installment in this period
  // The first later period of the payroll type in which the module calculates it, when one
  // of those tried does.
  std::optional<std::string> next_periodo;
  int32_t next_f_inicial = 0, next_f_final = 0;
  size_t periods_tried = 0;
};

struct Explanation {
  enum class Outcome {
    Charged,           // an entry was appended
    NothingCharged,    // the calculation ran and appended nothing
    NotDue,            // the due rule found no installment due
    PaidOff,           // the balance is 0 or less
    OtherPayrollType,  // the employee's payroll type is not the period's
    NoEmployee,        // the loan's employee is not in EMP
  };
  Outcome outcome = Outcome::NothingCharged;

  std::string periodo, tipo_nomina;  // the period
  int32_t f_inicial = 0, f_final = 0;
  LoanState loan;                              // its row of MSP, as the call was fed
  std::optional<std::string> cpto_interes;     // of its concept's row of CMP; none: no such row
  std::string loan_tipo_nomina;                // the employee's payroll type
  std::vector<std::string> loan_type_periods;  // OtherPayrollType: the periods of that type

  // The path choice: the payroll type's days per period, as the call's TNM:RECORD held them.
  double dias_periodo = 0;
  std::optional<DueRule> due;  // when Dias_Abono differs from it

  std::vector<standin::LibraryAnswer> answers;  // what the library answered, in order
  Traces traces;
  std::vector<standin::ModuleCall> salary_modules;  // called from inside the call
  std::vector<ExplainedEntry> entries;
  // Monto_T - Acum_Pag once posted; none when the call charged nothing.
  std::optional<double> balance_after;
  std::vector<standin::Notice> notices;  // as the call showed them
};

// "charged", "nothing_charged", "not_due", "paid_off", "other_payroll_type", "no_employee".
const char* outcome_name(Explanation::Outcome o);
// One sentence: what happened to the loan in the period.
std::string summary(const Explanation& e);

// Which way the installment went, from trace T4; none when the calculation did not get there.
enum class Branch { CapCoversInterest, InterestExceedsCap };
std::optional<Branch> branch(const Explanation& e);

// The text form, for people: lines of at most `width` columns.
std::string explanation_text(const Explanation& e, size_t width = 100);
// The JSON form, for tools: one object on one line, the same keys for every loan (null where
// the call did not get that far).
std::string explanation_json(const Explanation& e);

}  // namespace kuota::payroll
