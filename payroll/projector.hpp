// payroll/projector.hpp: projections of the loans of one payroll type over a payroll database:
// the loans read from MSP, the periods from CPR (continued at the type's length from TNM), the
// calls made through one LoanCalls. Owns its statements and calls; the Db must outlive it.
// Thread rule: the calls' (one Projector, or run, at a time per process).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls.hpp"
#include "projection.hpp"
#include "run.hpp"

namespace kuota::payroll {

class Projector {
 public:
  // Reads what the calls need for `tipo_nomina`, whose CPR periods must not be empty (else
  // an error naming the type), and sets the host up for them.
  static Result<std::unique_ptr<Projector>> open(Db& db, const RunSetup& setup,
                                                 std::string_view tipo_nomina);
  ~Projector();

  // The type's CPR periods, in the order of their end.
  const std::vector<Period>& periods() const { return periods_; }
  // The loan with that Prestamo, or with that MSP rowid; an error naming it when MSP has none.
  Result<LoanState> loan(std::string_view prestamo);
  Result<LoanState> loan_at(int64_t rowid);
  // Projects `loan` from periods()[first] on (past the last of them when `first` is beyond),
  // at most `max_rows` rows.
  Result<Projection> project(const LoanState& loan, size_t first, size_t max_rows);

 private:
  Projector(Db& db, const RunSetup& setup) : db_(db), setup_(setup) {}
  Result<LoanState> read_loan(Stmt& s);

  Db& db_;
  RunSetup setup_;
  std::vector<Period> periods_;
  double dias_periodo_ = 0;  // NaN when TNM has no row for the type
  std::optional<RunData> run_;
  Events events_;
  std::unique_ptr<LoanCalls> calls_;
  std::optional<Stmt> by_prestamo_, by_rowid_, last_salary_;
};

// The type's period after which a projection starts by default: the last of `periods` that
// is posted (TAB_N or POSTEO hold it), as an index into `periods` plus one; 0 when none is.
Result<size_t> first_after_posted(Db& db, const std::vector<Period>& periods);

// The payroll type (EMP.Tipo_Nomina) of the employee, or an error naming the employee.
Result<std::string> employee_type(Db& db, std::string_view empleado);

}  // namespace kuota::payroll
