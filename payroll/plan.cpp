// payroll/plan.cpp: the plan of a run.
#include "plan.hpp"

#include <sched.h>

#include <algorithm>

namespace kuota::payroll {
namespace {

int cpus_usable() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

// Whether the payroll has at least kSmallPayroll loans: the largest rowid bounds their number,
// and costs one step down the table's tree.
bool large_payroll(Db& db) {
  auto s = Stmt::prepare(db, "SELECT max(rowid) FROM MSP");
  if (!s.ok()) return false;
  auto row = s->step();
  return row.ok() && *row && s->integer(0) >= kSmallPayroll;
}

}  // namespace

Plan make_plan(Db& db, int jobs, bool interactive, bool posting) {
  Plan p;
  const int cpus = cpus_usable();
  const bool large = cpus > 1 && large_payroll(db);
  // The CPUs that share out the work of a large payroll, however many processes make the calls.
  const int share = large ? std::min(cpus, kMaxAutoJobs) : 1;
  p.jobs = interactive ? 1 : jobs > 0 ? jobs : share;
  if (posting && !interactive && jobs <= 0 && share > 1) {
    p.jobs = share - 1;
    p.in_workers = true;
  }
  // The files are read on threads whatever the number of processes: twice as many ranges of
  // each table as CPUs, so that a faster CPU reads more of them.
  const int readers = std::max(share, std::min(p.jobs, cpus));
  p.read_ranges = readers > 1 ? 2 * static_cast<size_t>(readers) : 1;
  return p;
}

}  // namespace kuota::payroll
