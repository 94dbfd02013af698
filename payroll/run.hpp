// payroll/run.hpp: liquidating one payroll period: one call of the module per loan of the
// period, the results handed on in the order of Prestamo as they come. Thread rule: one run at
// a time per process (the run owns the stand-in host's files, library, globals and handlers
// while it lasts); called from the thread that owns the Db.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "period.hpp"
#include "plan.hpp"
#include "sqlite.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {

// The stages of a run and of a posting, as a progress line tells them.
enum class Phase {
  Reading,  // the files and the loans' order (done and total are 0)
  Calling,  // the module calls: loans done of total
  Writing,  // a posting's rows and loans: loans written of total
};

// The module calls of a run and the time they took, each timed from before kh_call_module() to
// after it returned (the clock's own reads included).
struct CallTimes {
  uint64_t calls = 0;
  uint64_t nanoseconds = 0;
};

struct RunSetup {
  std::string module_file;  // the module whose entry KUOTA@F is called
  std::string pathdll;      // GLO:PATHDLL for every call
  // Decides each notice of the module; `prestamo` is the loan of the call that shows it. Unset:
  // every notice continues. With more than one process, a worker's notices are handed to it
  // here after the call that showed them, and their answer is not asked.
  std::function<standin::Answer(const standin::Notice&, std::string_view prestamo)> on_notice;
  // Runs when the operator ends the application, after the database's open transaction (if
  // any) has been rolled back; it must end the process.
  std::function<void()> on_end;
  // Told as each phase begins and as it goes. Unset: the loans are not counted.
  std::function<void(Phase phase, size_t done, size_t total)> on_progress;
  Plan plan;
  // False: the rows are read and checked, and no module is called (the sink sees nothing).
  bool calls = true;
  // With a check: make no call when the rows read before the calls (the tables, EMP, HSL and
  // the salary modules it names) already have a problem that blocks a posting; check->finish()
  // then gives the problems.
  bool calls_only_if_clean = false;
  // How many of its warnings the check of a posting keeps whole (see RunCheck); the others it
  // only counts.
  size_t warnings_kept = SIZE_MAX;
  // When set, the module calls are timed and counted here, the workers' included (for
  // benchmarks). Unset: nothing is timed.
  CallTimes* call_times = nullptr;
};

// Calls the module once for every loan of `period` (every MSP row whose employee's EMP row has
// the period's Tipo_Nomina), in the order of Prestamo, and hands each result to `sink`. Stops
// at the first failure (the module cannot be called, a query fails, `sink` fails) and returns
// it. Changes nothing in the database. With `check` (made for the period), every row of EMP,
// HSL and MSP in its scope is handed to it as the run reads it; check->finish() then gives the
// period's problems.
Status liquidate(Db& db, const Period& period, const RunSetup& setup,
                 const std::function<Status(const LoanResult&)>& sink, RunCheck* check = nullptr);

}  // namespace kuota::payroll
