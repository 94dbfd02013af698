// payroll/rules.hpp: the rules that a payroll database's values must meet: every value that
// the module would read wrongly or that cannot be posted safely is a Problem, with its table,
// key and column. One rule set, applied by check.hpp to a whole database or to the rows a run
// reads. Stateless; safe on any thread (a statement is read by the thread that steps it).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "period.hpp"
#include "message_text.hpp"
#include "sqlite.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {

struct Problem {
  std::string table;   // "MSP"
  std::string key;     // the row's key values, quoted, e.g. "\"L-1\"" or "\"E001\", NULL"
  std::string column;  // "F_Prestamo"; empty for a problem of the whole table
  std::string what;
  // A warning is shown with the problems but does not block a posting: the value is read and
  // posted as it stands, and only a tool that reads the export could take it amiss.
  bool warning = false;
};

// "MSP \"L-1\" F_Prestamo: what", after "warning: " for a warning.
std::string describe(const Problem& p);
// The problems that are not warnings: those that block a posting.
size_t blocking(const std::vector<Problem>& problems);

// How many of the warnings found a list keeps whole: the first `keep`, in the order found.
// Those past them are only counted, and their text is never made. Problems that block are
// always kept.
struct WarningTally {
  size_t keep = SIZE_MAX;
  size_t beyond = 0;  // warnings found past the kept ones
  // Whether the warning found now is kept; counts it when it is not.
  bool take() {
    if (keep == 0) {
      ++beyond;
      return false;
    }
    --keep;
    return true;
  }
};

// Whether two payroll-type codes are one payroll type as the host compares them: as
// TNM:Codigo holds them (cut to its width), trailing spaces ignored.
bool same_payroll_type(std::string_view a, std::string_view b);
// The SQL expression of that comparison's form of a code `x` (for a statement's text).
#define KUOTA_PAYROLL_TYPE_SQL(x) \
  "rtrim(CAST(substr(CAST(" x " AS BLOB), 1, 4) AS TEXT), ' ')"

// The tables and columns a payroll database must have.
struct TableColumns {
  const char* table;
  std::initializer_list<const char*> columns;
};
extern const std::initializer_list<TableColumns> kTables;

// Where the salary modules that HSL names are looked for: GLO:PATHDLL of the run, and what the
// module call service would do with the module's call of `entry` in `file` (the module's own
// spelling of both). Without `probe` only the names and the paths' length are judged.
struct SalaryModules {
  std::string pathdll;
  std::function<standin::ModuleLookup(const std::string& file, const std::string& entry)> probe;
};

// The rules of one row, each with the columns of its statement in the order given; problems
// are appended to `out` (the warnings as `tally` takes them, when there is one).
// Empleado, Tipo_Nomina; `has_tnm`: the payroll type (as the host compares it) is in TNM.
void emp_rules(const Stmt& s, bool has_tnm, std::vector<Problem>& out);
// Codigo, Horas_Mes, Horas_Periodo, Dias_Periodo
void tnm_rules(const Stmt& s, std::vector<Problem>& out);
// Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll
void hsl_rules(const Stmt& s, const SalaryModules& modules, std::vector<Problem>& out);
void cmp_rules(const Stmt& s, std::vector<Problem>& out);  // Concepto, Cpto_Interes
// Periodo, Tipo_Nomina, F_Inicial, F_Final; `has_tnm`: the payroll type is in TNM.
// The payroll module folder GLO:PATHDLL is refused when the module's cut of a module path
// (60 characters) could end inside it: an error naming it, before any call.
Status module_folder_rule(const std::string& pathdll);

void cpr_rules(const Stmt& s, bool has_tnm, std::vector<Problem>& out);
// Prestamo, Empleado, Concepto, F_Prestamo, Monto_T, Acum_Pag, Dias_Abono, F_Ult_Abono; whether
// the employee is in EMP, the concept in CMP and the employee's payroll type in TNM; and the
// employee's Tipo_Nomina as shown(), asked for only when a problem names it.
void msp_rules(const Stmt& s, bool has_emp, bool has_cmp, bool has_tnm,
               const std::function<std::string()>& tipo_nomina, std::vector<Problem>& out,
               WarningTally* tally = nullptr);
// Concepto, Nombre, Valor of a parameter the module reads.
void parametros_rules(const Stmt& s, std::vector<Problem>& out);

// The warnings of the parameters of concept `concepto` (of CMP), given every Nombre that
// PARAMETROS holds for it: each of the seven that is missing (with the default that applies)
// and each name that is none of them (with the nearest of them).
void concept_parameters_rules(std::string_view concepto, const std::vector<std::string>& names,
                              std::vector<Problem>& out);
// The warning for an employee with loans and no salary history the module would take: none at
// all, or (`f_final` a day number) none dated on or before the period's end.
void salary_history_rule(std::string_view empleado, int32_t f_final, std::vector<Problem>& out);

// A warning when the installment of `r` was cut to the loan's balance: `posted` is what is
// posted of it (balance_cut.hpp). Appended to `out` as `tally` takes it, when there is one.
void cut_rule(const LoanResult& r, double posted, std::vector<Problem>& out,
              WarningTally* tally = nullptr);

}  // namespace kuota::payroll
