// payroll/check.hpp: validation of a payroll database: every value that the module would read
// wrongly or that cannot be posted safely, with its table, key and column. Reads only.
// Thread rule: the thread that owns the Db.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sqlite.hpp"

namespace kuota::payroll {

struct Problem {
  std::string table;   // "MSP"
  std::string key;     // the row's key values, quoted, e.g. "\"L-1\"" or "\"E001\", NULL"
  std::string column;  // "F_Prestamo"; empty for a problem of the whole table
  std::string what;
};

struct CheckScope {
  // Only the rows a run of this period reads (its CPR row, its payroll type, its employees,
  // their salary history, its loans and any loan whose employee is missing, their concepts
  // and parameters); every row when unset.
  std::optional<std::string> periodo;
  // GLO:PATHDLL of the run, to look for the salary modules that the salary history names.
  std::string pathdll;
};

// The problems found, in table order. Fails only when the database cannot be read; a missing
// table or column is a problem, after which the rows are not examined.
Result<std::vector<Problem>> check_database(Db& db, const CheckScope& scope);

// Concept codes, exact as SQL compares them.
using ConceptSet = std::set<std::string, std::less<>>;

// check_database() for a run of a period that reads EMP, HSL and MSP itself and hands each row
// of the period's scope (see CheckScope) to the check as it reads it, so that those tables are
// read once. Gives the problems check_database() finds, in table order (within EMP, HSL and
// MSP in an order of their own). Same thread rule as check_database().
class RunCheck {
 public:
  RunCheck(Db& db, const CheckScope& scope);
  ~RunCheck();
  RunCheck(const RunCheck&) = delete;
  RunCheck& operator=(const RunCheck&) = delete;

  // Checks the tables and columns: false when some are missing, and then no row is examined
  // (rows handed over are ignored and finish() gives those problems).
  Result<bool> begin();
  void emp(const Stmt& s);  // columns Empleado, Tipo_Nomina
  void hsl(const Stmt& s);  // columns Empleado, Fecha, Salario, Usa_Dll, Moneda, Dll
  // HSL rows handed over from `n` threads at once, before it is known which are the period's:
  // hsl(s, part, empleado) may be called from part's thread while the others call it for
  // theirs; keep_hsl_of() then keeps the problems of the rows whose Empleado (exact text) is
  // of the period.
  void hsl_parts(size_t n);
  void hsl(const Stmt& s, size_t part, std::string_view empleado);
  void keep_hsl_of(const std::function<bool(std::string_view)>& of_period);
  // Columns Prestamo, Empleado, Concepto, F_Prestamo, Monto_T, Acum_Pag, Dias_Abono,
  // F_Ult_Abono; whether the employee is in EMP, the concept in CMP and the employee's payroll
  // type in TNM; and the employee's Tipo_Nomina as SQL shows it, asked for only when needed.
  void msp(const Stmt& s, bool has_emp, bool has_cmp, bool has_tnm,
           const std::function<std::string()>& tipo_nomina);
  // Checks TNM and CPR, and CMP and PARAMETROS for the concepts of the loans handed over, and
  // gives every problem.
  Result<std::vector<Problem>> finish();

  // For a run whose MSP rows are checked in other processes: what they found and saw, and
  // what this one did.
  void add_msp_problem(Problem p);
  void add_concept(std::string_view concepto);
  const std::vector<Problem>& msp_problems() const;
  const ConceptSet& concepts() const { return concepts_; }

 private:
  struct Parts;
  CheckScope scope_;
  std::unique_ptr<Parts> parts_;
  ConceptSet concepts_;
  const std::string* last_concept_ = nullptr;  // in concepts_
};

// "MSP \"L-1\" F_Prestamo: what".
std::string describe(const Problem& p);

}  // namespace kuota::payroll
