// payroll/post.hpp: posting a period's results in one transaction that either completes or
// leaves the database as it was (voiding it: void.hpp; which periods are posted and in what order:
// posting_order.hpp).
// The caller owns the Db. Thread rule: the thread that owns the Db; one run at a time per
// process (see run.hpp).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// What a posting writes, as it writes it: for a store that keeps the database elsewhere and
// writes the rows there as they come. Views valid during the call only.
struct PostedRow {  // a row of TAB_N
  std::string_view prestamo, empleado, concepto;
  int64_t orden;
  double valor;
};
struct PostedChange {  // a loan's change: its MSP row and its POSTEO_MSP record
  std::string_view prestamo;
  const StoredValue* acum_pag_antes;     // as the row held them
  const StoredValue* f_ult_abono_antes;
  double acum_pag;                       // as it holds them now
  std::string_view f_ult_abono;          // empty: NULL
  std::optional<double> cuota_modulo;
};
struct PostingStream {
  // Each batch once it is written into the file, in the order written, rows and changes each
  // in loan order; a failure refuses the posting as any other. Once the posting fails, or its
  // check refuses it, nothing more comes and the transaction is rolled back: the store must
  // then drop what it was given.
  std::function<Status(const std::string& periodo, std::span<const PostedRow>)> rows;
  std::function<Status(const std::string& periodo, std::span<const PostedChange>)> changes;
};
// Sets the stream of the postings into the database at `path` (none when its functions are
// empty). Set by the command before it posts.
void set_posting_stream(std::string path, PostingStream stream);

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
