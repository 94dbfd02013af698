// payroll/void.hpp: voiding a posted period in one transaction that either completes or leaves
// the database as it was. The caller owns the Db. Thread rule: the thread that owns the Db; one
// run at a time per process (see run.hpp).
#pragma once

#include <string>

#include "sqlite.hpp"

namespace kuota::payroll {

struct VoidSummary {
  size_t rows = 0;   // rows removed from TAB_N
  size_t loans = 0;  // loans restored
};

// Undoes the posting of `periodo`: removes its TAB_N rows and gives each loan it changed the
// Acum_Pag and F_Ult_Abono it had before. Refuses, changing nothing, a period that was not
// posted, one while a later period of its payroll type is posted, and one whose loans were
// changed since (by hand or by a later posting), since the
// values it would restore are no longer the ones it replaced.
Result<VoidSummary> void_period(Db& db, const std::string& periodo);

}  // namespace kuota::payroll
