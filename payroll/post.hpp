// payroll/post.hpp: posting a period's results in one transaction that either completes or
// leaves the database as it was (voiding it: void.hpp; which periods are posted and in what order:
// posting_order.hpp).
// The caller owns the Db. Thread rule: the thread that owns the Db; one run at a time per
// process (see run.hpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "balance_cut.hpp"
#include "check.hpp"
#include "run.hpp"
#include "sqlite.hpp"

namespace kuota::payroll {

struct PostSummary {
  size_t loans = 0;    // loans liquidated
  size_t rows = 0;     // rows written to TAB_N
  size_t changed = 0;  // MSP rows updated
  size_t warnings_beyond = 0;  // warnings of the check past those left in `problems`
};

// Liquidates the period and posts it: writes its result rows into TAB_N (the installment cut
// to the balance, as cut_to_balance() says) and updates each loan (Acum_Pag increased by the
// installment posted; F_Ult_Abono the date the call left in MSP:RECORD, or the period's end
// date when an installment was charged), recording in POSTEO_MSP the values it replaced and,
// where it cut an installment, the module's own (Cuota_Modulo). Refuses, changing nothing, a
// period that is already posted (any record of it in TAB_N, POSTEO or POSTEO_MSP), one that
// ends on or before the end of a posted period of its payroll type (the message names that
// one, which must be voided first), and one whose data the check of the period rejects (its problems are left in `problems`; after a posting,
// `problems` holds the check's warnings, which block nothing: the first setup.warnings_kept,
// the others counted in warnings_beyond). `sink` sees each loan's result
// before anything is written; a failure anywhere, or the operator ending the application,
// leaves the database as it was.
Result<PostSummary> post_period(Db& db, const std::string& periodo, const RunSetup& setup,
                                const std::function<Status(const LoanResult&)>& sink,
                                std::vector<Problem>& problems);

}  // namespace kuota::payroll
