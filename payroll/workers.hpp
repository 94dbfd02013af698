// payroll/workers.hpp: a run's calls made in worker processes, forked once the run's files are
// read (so that they share them), each with a connection of its own. A worker takes the next
// chunk of loans not yet taken when it is done with one, so that one on a faster CPU makes
// more of the calls; the run's own process merges the chunks back in the order of Prestamo.
// Thread rule: the run's own thread; no other thread may run while the workers are forked.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "calls.hpp"

namespace kuota::payroll {

// Makes the calls of `run` in run.setup.plan.jobs workers over the chunks whose first
// Prestamo `firsts` gives (every Prestamo text), each read by rowid from `rowids` (its first
// row's) when that is not empty, handing each result to `sink` and each notice to the setup's
// on_notice, in the order of Prestamo. With `check`, the workers' MSP problems (in the order of
// Prestamo too) and concepts are added to it. A worker that fails or dies fails the run, and
// every worker is ended before this returns.
Status call_in_workers(Db& db, const RunData& run, RunCheck* check,
                       const std::function<Status(const LoanResult&)>& sink, size_t total,
                       const std::vector<std::string>& firsts, const std::vector<int64_t>& rowids);

}  // namespace kuota::payroll
