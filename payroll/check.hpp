// payroll/check.hpp: validation of a payroll database: every value that the module would read
// wrongly or that cannot be posted safely, with its table, key and column. Reads only.
// Thread rule: the thread that owns the Db.
#pragma once

#include <optional>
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

// "MSP \"L-1\" F_Prestamo: what".
std::string describe(const Problem& p);

}  // namespace kuota::payroll
