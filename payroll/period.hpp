// payroll/period.hpp: a payroll period (a row of CPR) and what one call of the module left for
// one loan of it. Plain values; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite.hpp"

namespace kuota::payroll {

// A row of CPR.
struct Period {
  std::string periodo, tipo_nomina;
  int32_t f_inicial = 0, f_final = 0;  // day numbers; 0 when not a valid date
};
// The row of CPR with that Periodo; an error naming the period, and the nearest names CPR
// holds, when there is none.
Result<Period> read_period(Db& db, std::string_view periodo);

// A concept of a loan of the period whose Debug parameter turns the module's traces on, as the
// module reads it (the text as a decimal number, truncated to an integer, its low byte not 0),
// or "" when there is none. The calls of such loans show notices; the others show one only when
// a salary module cannot be called.
Result<std::string> traced_concept(Db& db, const Period& period);

// One result row: an entry the module appended to GLO:TAB_N.
struct ResultRow {
  std::string concepto;  // TAB_N:Concepto (at most 4 characters)
  double valor = 0;
};

// What one call did for one loan.
struct LoanResult {
  int64_t rowid = 0;  // of the loan's MSP row
  std::string prestamo, empleado;
  double monto_t = 0;             // MSP.Monto_T
  double acum_pag = 0;            // MSP.Acum_Pag before the call
  int32_t f_ult_abono = 0;        // MSP.F_Ult_Abono before the call (day number, 0: none)
  int32_t f_ult_abono_after = 0;  // MSP:F_Ult_Abono as the call left it
  std::vector<ResultRow> rows;    // in the order appended: Orden 1, 2
  // Which row is the installment (under the loan's own concept) and which the interest
  // (under its interest concept); -1 for none.
  int cuota = -1, interes = -1;
};

}  // namespace kuota::payroll
