// payroll/period.cpp: reading a period.
#include "period.hpp"

#include <string>
#include <vector>

#include "kuota/host.h"
#include "periods.hpp"

namespace kuota::payroll {

// Reads one period by its key and finds a traced concept among the loans of that period's payroll
// type. read_period comes first, since traced_concept needs the tipo_nomina it fills in. A
// database error is passed on as a status in both, while a missing row is an error only for the
// period.
Result<Period> read_period(Db& db, std::string_view periodo) {
  auto s = Stmt::prepare(db,
                         "SELECT Periodo, Tipo_Nomina, F_Inicial, F_Final FROM CPR "
                         "WHERE Periodo = ?1");
  if (!s.ok()) return s.status();
  s->bind(1, periodo);
  auto row = s->step();
  if (!row.ok()) return row.status();
  if (!*row) return no_period(db, periodo);
  Period p;
  p.periodo = s->text(0);
  p.tipo_nomina = s->text(1);
  p.f_inicial = s->iso_day(2).value_or(0);  // NULL and text that is not a date: 0
  p.f_final = s->iso_day(3).value_or(0);
  return p;
}

Result<std::string> traced_concept(Db& db, const Period& period) {
  // PARAMETROS is small: its Debug values first, and a look at the loans only for those on.
  auto debug = Stmt::prepare(db,
                             "SELECT Concepto, Valor FROM PARAMETROS WHERE Nombre = 'Debug'"
                             " AND typeof(Concepto) = 'text' ORDER BY Concepto");
  if (!debug.ok()) return debug.status();
  std::vector<std::string> on;
  for (;;) {
    auto row = debug->step();
    if (!row.ok()) return row.status();
    if (!*row) break;
    const std::string valor(debug->text(1));
    kh_decimal d;
    kh_text_to_decimal(valor.c_str(), &d);
    // Only the low byte decides: "1.9" truncates to 1 and is on, while "256" has a low byte of 0
    // and is off.
    if ((static_cast<uint32_t>(kh_decimal_to_long(&d)) & 0xffu) != 0)
      on.emplace_back(debug->text(0));
  }
  // With no Debug value on, the join over the loans is not run at all.
  if (on.empty()) return std::string();
  auto used = Stmt::prepare(db,
                            "SELECT 1 FROM MSP JOIN EMP ON EMP.Empleado = MSP.Empleado"
                            " WHERE MSP.Concepto = ?1 AND EMP.Tipo_Nomina = ?2 LIMIT 1");
  if (!used.ok()) return used.status();
  for (const std::string& concepto : on) {
    // SQLite refuses new bindings on a statement that has been stepped, so it is reset before each
    // concept.
    used->reset();
    used->bind(1, concepto).bind(2, period.tipo_nomina);
    auto row = used->step();
    if (!row.ok()) return row.status();
    // The list is in Concepto order, so the lowest concept in use is the answer.
    if (*row) return concepto;
  }
  return std::string();
}

}  // namespace kuota::payroll
