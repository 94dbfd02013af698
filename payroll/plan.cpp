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

int auto_jobs(Db& db) {
  const int n = cpus_usable();
  if (n <= 1) return 1;
  // The largest rowid bounds the number of loans, and costs one step down the table's tree.
  auto s = Stmt::prepare(db, "SELECT max(rowid) FROM MSP");
  if (!s.ok()) return 1;
  auto row = s->step();
  if (!row.ok() || !*row || s->integer(0) < kSmallPayroll) return 1;
  return std::min(n, kMaxAutoJobs);
}

}  // namespace

Plan make_plan(Db& db, int jobs, bool interactive) {
  Plan p;
  p.jobs = interactive ? 1 : jobs > 0 ? jobs : auto_jobs(db);
  // Twice as many ranges as processes, so that a faster CPU reads more of them.
  p.hsl_ranges = p.jobs > 1 ? 2 * static_cast<size_t>(p.jobs) : 1;
  return p;
}

}  // namespace kuota::payroll
