// payroll/check_parts.hpp: the pieces both scopes of the check use (check.cpp, the whole
// database; run_check.cpp, a run's rows; check_structure.cpp, the tables themselves): a row
// loop over a statement, the SQL of a period's scope, the probed salary modules and the
// parameter warnings. Internal to payroll/. Thread rule: the thread that owns the Db, except
// where a function says otherwise.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "sqlite.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {

// Runs `sql` (with ?1 bound to `periodo`, NULL when there is none) and hands each row to
// `each`.
template <typename Each>
Status each_row(Db& db, const char* sql, const std::string* periodo, Each each) {
  auto s = Stmt::prepare(db, sql);
  if (!s.ok()) return s.status();
  if (periodo)
    s->bind(1, *periodo);
  else
    s->bind_null(1);
  for (;;) {
    auto row = s->step();
    if (!row.ok()) return row.status();
    if (!*row) return Status::Ok();
    each(*s);
  }
}

// Scope of the rows, for statements that bind the period as ?1 (NULL: every row).
// Payroll types are compared as the host compares them (see same_payroll_type()).
#define TYPE_OF(x) KUOTA_PAYROLL_TYPE_SQL(x)
#define PERIOD_TYPE TYPE_OF("(SELECT Tipo_Nomina FROM CPR WHERE Periodo = ?1)")
#define TNM_TYPES "(SELECT " TYPE_OF("Codigo") " FROM TNM)"
#define PERIOD_EMPLOYEES \
  "(SELECT Empleado FROM EMP WHERE " TYPE_OF("Tipo_Nomina") " = " PERIOD_TYPE ")"
#define PERIOD_LOANS                                              \
  "(SELECT Prestamo FROM MSP WHERE Empleado IN " PERIOD_EMPLOYEES \
  " OR Empleado NOT IN (SELECT Empleado FROM EMP))"
#define PERIOD_CONCEPTS "(SELECT Concepto FROM MSP WHERE Prestamo IN " PERIOD_LOANS ")"

// Missing tables and columns, code of the database's own, repeated keys; appends them to `out`.
Status check_structure(Db& db, std::vector<Problem>& out);

// The salary modules of a check, each probed once: the module call service confined to
// `pathdll` as during a run, a module loaded and its entry found without calling it. Probes
// may come from several threads at once.
SalaryModules probed(const std::string& pathdll);

// The PARAMETROS rows that the module reads (`scope`: more of the WHERE clause, or empty), in
// the order of their key.
std::string parametros_read(const char* scope);

// The warnings of the parameters of the concepts of CMP that `in_scope` takes.
Status parameter_warnings(Db& db, const std::function<bool(std::string_view)>& in_scope,
                          std::vector<Problem>& out);

// Whether the module would take a salary-history record of `empleado` for a period ending
// on `f_final`: some record of the employee is dated no later.
bool has_history(const standin::FileSource& hsl, std::string_view empleado, int32_t f_final);

}  // namespace kuota::payroll
