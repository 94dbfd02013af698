// payroll/plan.hpp: how a run shares out its work, decided here alone: the processes that
// make the module calls, the ranges the salary history is read in, the loans a process takes
// at a time. Stateless; the thread that owns the Db.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sqlite.hpp"

namespace kuota::payroll {

struct Plan {
  // Processes that make the calls, each for its share of the loans (the host's globals are
  // process-wide, so a process makes one call at a time). 1: the run's own process.
  int jobs = 1;
  // The calls are made in workers even when `jobs` is 1: in a posting, whose own process
  // writes the results as they come.
  bool in_workers = false;
  // EMP and HSL are each read in this many ranges of rowid at once, each on a thread of its
  // own, when more than 1: on a large payroll, twice the CPUs the run may use (up to
  // kMaxAutoJobs of them), whatever the number of processes.
  size_t read_ranges = 1;
  // The loans (MSP rows in the order of Prestamo) are shared out in chunks of this many.
  size_t chunk = 256;
};

// Without a number asked for, one process for each CPU the run may use, up to this many...
inline constexpr int kMaxAutoJobs = 8;
// ... and one alone for a payroll of fewer loans than this, where starting them costs more
// than they save.
inline constexpr int64_t kSmallPayroll = 20000;

// The plan of a run of `db`. `jobs`: the processes asked for, 0 to let the plan choose.
// `interactive`: notices wait for the operator's answer, which only the run's own process can
// ask for, so it makes every call. `posting`: the run's own process writes the results as they
// come, so without a number asked for the calls take one CPU fewer, in workers.
Plan make_plan(Db& db, int jobs, bool interactive, bool posting = false);

}  // namespace kuota::payroll
