// payroll/periods.hpp: the periods of a payroll database with what was posted for each, and
// the message for a period that is not there. Reads only. Thread rule: the thread that owns
// the Db.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite.hpp"

namespace kuota::payroll {

struct PeriodSummary {
  // CPR's columns as text (empty for NULL).
  std::string periodo, tipo_nomina, f_inicial, f_final;
  int64_t loans = 0;      // loans whose employee has the period's payroll type
  bool posted = false;    // TAB_N holds rows of the period, or POSTEO records its posting
  std::string posted_at;  // POSTEO.Fecha; empty when POSTEO has no row of the period
  int64_t rows = 0;       // TAB_N rows of the period
  // The amounts in TAB_N: installments (the rows under their loan's own concept) and the
  // interest (the other rows).
  double cuotas = 0, intereses = 0;
};

// Every period of CPR, by payroll type, end date and name.
Result<std::vector<PeriodSummary>> list_periods(Db& db);

// "DB: there is no period "P" in CPR", with the nearest names CPR holds when some are near.
Status no_period(Db& db, std::string_view periodo);

}  // namespace kuota::payroll
