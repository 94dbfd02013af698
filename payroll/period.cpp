// payroll/period.cpp: reading a period.
#include "period.hpp"

#include "periods.hpp"

namespace kuota::payroll {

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

}  // namespace kuota::payroll
