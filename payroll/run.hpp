// payroll/run.hpp: liquidating one payroll period: one call of the module per loan of the
// period, in the order of Prestamo, each result handed on as it comes. Thread rule: one run at
// a time per process (the run owns the stand-in host's files, library, globals and handlers
// while it lasts); called from the thread that owns the Db.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "sqlite.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {

// A row of CPR.
struct Period {
  std::string periodo, tipo_nomina;
  int32_t f_inicial = 0, f_final = 0;  // day numbers; 0 when not a valid date
};
// The row of CPR with that Periodo; an error naming the period when there is none.
Result<Period> read_period(Db& db, std::string_view periodo);

// One entry the module appended to GLO:TAB_N.
struct Entry {
  std::string concepto;  // TAB_N:Concepto (at most 4 characters)
  double valor = 0;
};

// What one call did for one loan.
struct LoanResult {
  int64_t rowid = 0;  // of the loan's MSP row
  std::string prestamo, empleado;
  double acum_pag = 0;            // MSP.Acum_Pag before the call
  int32_t f_ult_abono = 0;        // MSP.F_Ult_Abono before the call (day number, 0: none)
  int32_t f_ult_abono_after = 0;  // MSP:F_Ult_Abono as the call left it
  std::vector<Entry> entries;     // in the order appended: Orden 1, 2
  // Which entry is the installment (under the loan's own concept) and which the interest
  // (under its interest concept); -1 for none.
  int cuota = -1, interes = -1;
};

struct RunSetup {
  std::string module_file;  // the module whose entry KUOTA@F is called
  std::string pathdll;      // GLO:PATHDLL for every call
  // Decides each notice of the module; `prestamo` is the loan of the call that shows it. Unset:
  // every notice continues.
  std::function<standin::Answer(const standin::Notice&, std::string_view prestamo)> on_notice;
  // Runs when the operator ends the application, after the database's open transaction (if
  // any) has been rolled back; the process then ends with status kEndedStatus.
  std::function<void()> on_end;
  // Told before the first loan (0 done) and after each loan: loans done, of total.
  std::function<void(size_t done, size_t total)> on_progress;
  // Worker processes that make the calls, each for its share of the loans (the host's globals
  // are process-wide, so a process makes one call at a time). The results still reach `sink`
  // in the order of Prestamo, in this process. More than 1 only where no notice waits for the
  // operator: a worker's notices are handed to on_notice here, after the call that showed
  // them, and their answer is not asked.
  int jobs = 1;
};

inline constexpr int kEndedStatus = 3;

// Calls the module once for every loan of `period` (every MSP row whose employee's EMP row has
// the period's Tipo_Nomina), in the order of Prestamo, and hands each result to `sink`. Stops
// at the first failure (the module cannot be called, a query fails, `sink` fails) and returns
// it. Changes nothing in the database. With `check` (made for the period), every row of EMP,
// HSL and MSP that the check of the period examines is handed to it as the run reads it;
// check->finish() then gives the period's problems.
Status liquidate(Db& db, const Period& period, const RunSetup& setup,
                 const std::function<Status(const LoanResult&)>& sink, RunCheck* check = nullptr);

}  // namespace kuota::payroll
