// payroll/calls.hpp: the module calls of one process of a run, for its share of the loans:
// the host set up over the run's files and a library of the process's own connection, each
// loan's record buffers and globals filled, the call made and its result row gathered.
// Thread rule: the process's main thread, one share at a time (the host's globals are
// process-wide).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "read_files.hpp"
#include "run.hpp"

namespace kuota::payroll {

// What every process of a run shares, read once before the calls.
struct RunData {
  const Period& period;
  const RunSetup& setup;
  RunFiles files;
  std::map<std::string, std::string, std::less<>> concepts;  // CMP: Concepto, Cpto_Interes
  bool has_tnm = false;  // the period's payroll type is in TNM
};

// The MSP rows of a share: every row, or (with `firsts`, the Prestamo of the first row of each
// chunk) the chunks that `take` gives one after another, until it gives none.
struct Share {
  const std::vector<std::string>* firsts = nullptr;
  std::function<std::optional<size_t>()> take;
};

// Called for each event of the share, in the order of Prestamo.
struct Events {
  std::function<standin::Answer(const standin::Notice&, std::string_view prestamo)> notice;
  std::function<Status(const LoanResult&)> loan;
  std::function<Status()> chunk_done;  // after the last row of each chunk taken
};

// Makes the calls of `share` over `db` (the process's own connection), each MSP row of it
// that the check's scope holds handed to `check` first. Returns the first failure; the host
// forgets the run's files, library and handlers however it ends.
Status call_share(Db& db, const RunData& run, const Share& share, RunCheck* check,
                  const Events& events);

}  // namespace kuota::payroll
