// payroll/library.hpp: the function library of the stand-in host answered from a payroll
// database: VARCPTGEN from PARAMETROS, O_SLDMSP from MSP, O_CNSHSL the library's own rule.
// Thread rule: the thread that owns its Db.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqlite.hpp"
#include "standin/standin.hpp"

namespace kuota::payroll {

// The function library over a payroll database: VARCPTGEN from PARAMETROS (each concept read
// once, then remembered), O_SLDMSP as Monto_T - Acum_Pag of the MSP row with that Prestamo and
// Concepto (0 when there is none), O_CNSHSL the library's own rule. The Db must outlive it.
class DbLibrary final : public standin::Library {
 public:
  static Result<std::shared_ptr<DbLibrary>> create(Db& db);

  // The loan about to be liquidated, so that its own balance needs no query.
  void set_current(std::string_view prestamo, std::string_view concepto, double monto_t,
                   double acum_pag);

  std::string_view parameter(std::string_view concepto, std::string_view name) const override;
  double balance(std::string_view concepto, std::string_view loan) const override;

  // The first failure of a query since the last take_failure() (a library call cannot return
  // one; it answers as for a missing row instead).
  Status take_failure();

 private:
  DbLibrary(Stmt params, Stmt balance) : params_(std::move(params)), balance_(std::move(balance)) {}
  void fail(const Status& s) const {
    if (failure_.ok()) failure_ = s;
  }
  mutable Stmt params_, balance_;
  mutable Status failure_ = Status::Ok();
  // Each concept's parameters as PARAMETROS gives them (its key keeps names unique).
  using Values = std::vector<std::pair<std::string, std::string>>;
  mutable std::map<std::string, Values, std::less<>> memo_;
  mutable const std::pair<const std::string, Values>* last_ = nullptr;  // in memo_
  std::string cur_prestamo_, cur_concepto_;
  double cur_balance_ = 0;
};

}  // namespace kuota::payroll
