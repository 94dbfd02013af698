// payroll/calls.hpp: the module calls of one process of a run, for its share of the loans:
// the host set up over the run's files and a library of the process's own connection, each
// loan's record buffers and globals filled, the call made and its result row gathered.
// Thread rule: the process's main thread, one share at a time (the host's globals are
// process-wide).
#pragma once

#include <functional>
#include <kuota/records.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "read_files.hpp"
#include "run.hpp"
#include "standin/evidence.hpp"

namespace kuota::payroll {

class DbLibrary;

// What every process of a run shares, read once before the calls.
struct RunData {
  const Period& period;
  const RunSetup& setup;
  RunFiles files;
  std::map<std::string, std::string, std::less<>> concepts;  // CMP: Concepto, Cpto_Interes
  bool has_tnm = false;                                      // the period's payroll type is in TNM
};

// The MSP rows of a share: every row, or (with `firsts`, the Prestamo of the first row of each
// chunk) the chunks that `take` gives one after another, until it gives none. With `rowids`
// (the rowid of each chunk's first row, where MSP's rowid order is Prestamo's), a chunk is read
// by rowid.
struct Share {
  const std::vector<std::string>* firsts = nullptr;
  const std::vector<int64_t>* rowids = nullptr;
  std::function<std::optional<size_t>()> take;
};

// Called for each event of the share, in the order of Prestamo.
struct Events {
  std::function<standin::Answer(const standin::Notice&, std::string_view prestamo)> notice;
  std::function<Status(const LoanResult&)> loan;
  std::function<Status()> chunk_done;  // after the last row of each chunk taken
};

// The run's files and concepts, read for `period` (with `check`, every row of EMP and HSL in
// its scope is handed to it as it is read).
Result<RunData> read_run(Db& db, const Period& period, const RunSetup& setup, RunCheck* check);

// A loan as its call sees it: the values of its MSP row, with Acum_Pag and F_Ult_Abono as the
// postings so far left them.
struct LoanState {
  int64_t rowid = 0;
  std::string prestamo, empleado, concepto;
  int32_t f_prestamo = 0;  // day numbers; 0: no date
  double monto_t = 0, acum_pag = 0;
  int64_t dias_abono = 0;
  int32_t f_ult_abono = 0;
};

// What one call showed and was told, kept as data.
struct Witnessed {
  std::vector<standin::Notice> notices;             // every notice, in the order shown
  std::vector<standin::ModuleCall> salary_modules;  // the module calls made inside it
  std::vector<standin::LibraryAnswer> answers;      // the library's answers, in order
  double dias_periodo = 0;                          // TNM:Dias_Periodo as the call got it
};

// The module calls of one process, one loan at a time: the host set up over the run's files and
// a library on `db` (the process's own connection) by set_up(), forgotten on destruction. One
// LoanCalls at a time per process.
class LoanCalls {
 public:
  LoanCalls(Db& db, const RunData& run, const Events& events);
  ~LoanCalls();
  LoanCalls(const LoanCalls&) = delete;
  LoanCalls& operator=(const LoanCalls&) = delete;

  // Fails only when the library cannot be made. The calls are in the run's period until
  // set_period().
  Status set_up();
  // The period of the calls that follow: CPR:RECORD, GLO:F_INICIAL and GLO:F_FINAL (a period
  // of the run's payroll type).
  void set_period(const Period& period);
  // One call for `loan` in the current period, its result left in `r` (also on failure, part
  // filled). Fails when the module cannot be called or the library failed.
  Status call(const LoanState& loan, LoanResult& r);
  // The same call with the concept's "Debug" parameter answered as on (the database is not
  // touched): what the call showed and was told is left in `w` (its notices go to no handler).
  Status call_witnessed(const LoanState& loan, LoanResult& r, Witnessed& w);

 private:
  friend class ShareCalls;
  Status call(const LoanState& loan, const std::string* cpto_interes, LoanResult& r);
  void fill_buffers(const LoanState& loan, const std::string* cpto_interes);
  void hand_notices_on();  // the module's notices to the events' handler

  Db& db_;
  const RunData& run_;
  const Events& events_;
  std::shared_ptr<DbLibrary> library_;
  std::string current_;  // the loan of the call in progress, for the notice handler
  unsigned char tnm_image_[rec::tnm::kSize];
  unsigned char cpr_image_[rec::cpr::kSize] = {};  // CPR:RECORD as every call gets it
};

// Makes the calls of `share` over `db` (the process's own connection), each MSP row of it
// that the check's scope holds handed to `check` first. Returns the first failure; the host
// forgets the run's files, library and handlers however it ends.
Status call_share(Db& db, const RunData& run, const Share& share, RunCheck* check,
                  const Events& events);

}  // namespace kuota::payroll
