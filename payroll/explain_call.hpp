// payroll/explain_call.hpp: explaining loans of a period: one call of the module for each, with
// the host answering the concept's "Debug" as on (the database is not changed) and keeping the
// call's traces, answers and salary-module calls as data. Thread rule: as a run (run.hpp): one
// at a time per process, on the thread that owns the Db.
#pragma once

#include <string>
#include <vector>

#include "explain.hpp"
#include "period.hpp"
#include "sqlite.hpp"

namespace kuota::payroll {

struct ExplainSetup {
  std::string module_file;  // the module whose entry KUOTA@F is called
  std::string pathdll;      // GLO:PATHDLL for every call
  // A loan not due is called for at most this many later periods of its payroll type, to find
  // the one in which it falls due.
  size_t later_periods = 60;
};

// The explanation of each loan of `prestamos` (MSP.Prestamo, exact) in `period`, in the order
// given. Fails, explaining none, when one of them is not in MSP (the message names it), the
// module cannot be called or the database cannot be read.
Result<std::vector<Explanation>> explain_loans(Db& db, const Period& period,
                                               const std::vector<std::string>& prestamos,
                                               const ExplainSetup& setup);

}  // namespace kuota::payroll
