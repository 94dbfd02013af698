// check_database() on the sample payroll with one fault put in: it finds exactly the problems
// the fault causes, each with its table, key and column, within the scope asked for.
#include "payroll/check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helpers.hpp"

namespace kuota::payroll::testing {
namespace {

// The part of a reported problem that a case pins down. The wording is left out, so messages can
// change without touching the cases. `key` holds the quoted key values joined by a comma and a
// space, as they stand after the fault; for a missing table both `key` and `column` are empty.
struct Where {
  std::string table, key, column;
  bool operator==(const Where&) const = default;
};
// Lets gtest print readable places when the lists differ. It must stay in the namespace of Where,
// or argument-dependent lookup will not find it.
std::ostream& operator<<(std::ostream& os, const Where& w) {
  return os << w.table << " " << w.key << " " << w.column;
}

// `sql` may hold several statements. `want` is in the order the check reports, and is empty when
// the change must go unnoticed. `period` comes last so that most cases can leave it out.
struct Case {
  const char* name;
  const char* sql;  // the fault, applied to the sample payroll
  std::vector<Where> want;
  const char* period = nullptr;  // scope; every row when null
};

// One fault can surface in several tables. Renaming SEM to SEMANA makes the code too long for its
// 4-character field, and also leaves E006, period SEM-2026-10 and, through E006, loan P-0009
// without their payroll type. The same zero in Dias_Periodo is tried with three scopes: it is
// reported for every row and for SEM-2026-10, but not for MEN-2026-03.
const Case kCases[] = {
    {"the sample has no problem", "", {}},
    {"date that does not exist",
     "UPDATE MSP SET F_Prestamo = '2026-02-30' WHERE Prestamo = 'P-0001'",
     {{"MSP", "\"P-0001\"", "F_Prestamo"}}},
    {"date in another form",
     "UPDATE CPR SET F_Final = '31/03/2026' WHERE Periodo = 'MEN-2026-03'",
     {{"CPR", "\"MEN-2026-03\"", "F_Final"}}},
    {"history date without leading zeros",
     "UPDATE HSL SET Fecha = '2026-1-1' WHERE Empleado = 'E001' AND Fecha = '2026-01-01'",
     {{"HSL", "\"E001\", \"2026-1-1\"", "Fecha"}}},
    {"rate that is not a number",
     "UPDATE PARAMETROS SET Valor = '12%' WHERE Concepto = 'PRES' AND Nombre = 'PrcBen'",
     {{"PARAMETROS", "\"PRES\", \"PrcBen\"", "Valor"}}},
    {"rate with an exponent, benefit value with one",
     "UPDATE PARAMETROS SET Valor = '2.4e1' WHERE Concepto = 'PRES' AND Nombre = 'PrcPres';"
     "UPDATE PARAMETROS SET Valor = ' 1e6 ' WHERE Concepto = 'PRES' AND Nombre = 'ValorBen'",
     {{"PARAMETROS", "\"PRES\", \"PrcPres\"", "Valor"}}},
    {"empty switch",
     "UPDATE PARAMETROS SET Valor = '' WHERE Concepto = 'PRES' AND Nombre = 'Debug'",
     {{"PARAMETROS", "\"PRES\", \"Debug\"", "Valor"}}},
    {"loan of an employee who is missing",
     "UPDATE MSP SET Empleado = 'E999' WHERE Prestamo = 'P-0009'",
     {{"MSP", "\"P-0009\"", "Empleado"}}},
    {"loan of a concept that is missing",
     "UPDATE MSP SET Concepto = 'NADA' WHERE Prestamo = 'P-0009'",
     {{"MSP", "\"P-0009\"", "Concepto"}}},
    {"loan whose payroll type is missing",
     "UPDATE EMP SET Tipo_Nomina = 'XXX' WHERE Empleado = 'E006'",
     {{"EMP", "\"E006\"", "Tipo_Nomina"}, {"MSP", "\"P-0009\"", "Empleado"}}},
    {"no days per period",
     "UPDATE TNM SET Dias_Periodo = 0 WHERE Codigo = 'SEM'",
     {{"TNM", "\"SEM\"", "Dias_Periodo"}}},
    {"no hours per period",
     "UPDATE TNM SET Horas_Periodo = 0 WHERE Codigo = 'SEM'",
     {{"TNM", "\"SEM\"", "Horas_Periodo"}}},
    {"salary module that cannot be found",
     "UPDATE HSL SET Dll = 'NOSUCH' WHERE Empleado = 'E002' AND Usa_Dll = 1",
     {{"HSL", "\"E002\", \"2026-03-02\"", "Dll"}}},
    {"salary module named with a path",
     "UPDATE HSL SET Dll = '../modules/PROMEDIO' WHERE Empleado = 'E002' AND Usa_Dll = 1",
     {{"HSL", "\"E002\", \"2026-03-02\"", "Dll"}}},
    {"a module named where none is used is not looked for",
     "UPDATE HSL SET Dll = 'NOSUCH' WHERE Empleado = 'E001'",
     {}},
    {"amount that is not a number",
     "UPDATE MSP SET Monto_T = 'mucho' WHERE Prestamo = 'P-0001'",
     {{"MSP", "\"P-0001\"", "Monto_T"}}},
    {"interval that is not whole",
     "UPDATE MSP SET Dias_Abono = 30.5 WHERE Prestamo = 'P-0001'",
     {{"MSP", "\"P-0001\"", "Dias_Abono"}}},
    {"installment and interest codes alike in a result row",
     "INSERT INTO CMP VALUES ('CUOTA1', 'CUOTA2')",
     {{"CMP", "\"CUOTA1\"", "Cpto_Interes"}}},
    {"payroll-type code longer than the host keeps",
     "UPDATE TNM SET Codigo = 'SEMANA' WHERE Codigo = 'SEM'",
     {{"EMP", "\"E006\"", "Tipo_Nomina"},
      {"TNM", "\"SEMANA\"", "Codigo"},
      {"CPR", "\"SEM-2026-10\"", "Tipo_Nomina"},
      {"MSP", "\"P-0009\"", "Empleado"}}},
    {"missing table", "DROP TABLE PARAMETROS", {{"PARAMETROS", "", ""}}},
    {"another period's payroll type is not this period's problem",
     "UPDATE TNM SET Dias_Periodo = 0 WHERE Codigo = 'SEM'",
     {},
     "MEN-2026-03"},
    {"the period's own payroll type",
     "UPDATE TNM SET Dias_Periodo = 0 WHERE Codigo = 'SEM'",
     {{"TNM", "\"SEM\"", "Dias_Periodo"}},
     "SEM-2026-10"},
    {"a loan without its employee could be any period's",
     "UPDATE MSP SET Empleado = 'E999' WHERE Prestamo = 'P-0009'",
     {{"MSP", "\"P-0009\"", "Empleado"}},
     "MEN-2026-03"},
};

// Every case gets a new sample database, so faults do not add up and a case can be added or moved
// without changing the others.
TEST(PayrollCheck, FindsExactlyTheProblemsOfEachFault) {
  TempDir tmp;
  // canonical() returns an absolute path and throws if the folder is missing. E002's salary row
  // uses a module, so the case without a fault passes only if that module is found.
  const std::string pathdll = std::filesystem::canonical(modules_dir()).string() + "/";
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Db db = make_db(tmp.path("c" + std::to_string(n++) + ".db"));
    exec(db, c.sql);
    CheckScope scope{std::nullopt, pathdll};
    // Left at nullopt when the case names no period, which asks for all rows.
    if (c.period) scope.periodo = c.period;
    auto found = check_database(db, scope);
    // Bad data is not a failed status: even a dropped table comes back as a problem in the list. A
    // failed status stops the whole test, as there is no list to read, while the checks below let
    // the next cases run.
    ASSERT_TRUE(found.ok()) << found.status().message();
    std::vector<Where> got;  // the errors (warnings are tests/trust/warnings_test.cpp's)
    for (const Problem& p : *found)
      if (!p.warning) got.push_back({p.table, p.key, p.column});
    // The vectors are compared element by element, so an extra, missing or reordered problem fails
    // the case.
    EXPECT_EQ(got, c.want);
    // Warnings are included here, although they were left out of `got`.
    for (const Problem& p : *found) EXPECT_FALSE(p.what.empty()) << describe(p);
  }
}

}  // namespace
}  // namespace kuota::payroll::testing
