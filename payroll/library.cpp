// payroll/library.cpp: the function library over a payroll database.
#include "library.hpp"

#include <algorithm>
#include <kuota/records.hpp>
#include <utility>

namespace kuota::payroll {

Result<std::shared_ptr<DbLibrary>> DbLibrary::create(Db& db) {
  auto params = Stmt::prepare(db, "SELECT Nombre, Valor FROM PARAMETROS WHERE Concepto = ?1");
  if (!params.ok()) return params.status();
  auto balance =
      Stmt::prepare(db, "SELECT Monto_T, Acum_Pag FROM MSP WHERE Prestamo = ?1 AND Concepto = ?2");
  if (!balance.ok()) return balance.status();
  return std::shared_ptr<DbLibrary>(new DbLibrary(std::move(*params), std::move(*balance)));
}

void DbLibrary::set_current(std::string_view prestamo, std::string_view concepto, double monto_t,
                            double acum_pag) {
  // The loan number as the module has it in MSP:Prestamo (cut to the field, up to a NUL): the
  // number it asks O_SLDMSP about is the current loan's, whichever loan of the table the cut
  // number would also name.
  prestamo = prestamo.substr(0, std::min<size_t>(prestamo.find('\0'), rec::msp::Prestamo.width - 1));
  cur_prestamo_.assign(prestamo);
  cur_concepto_.assign(concepto);
  cur_balance_ = monto_t - acum_pag;
}

std::string_view DbLibrary::parameter(std::string_view concepto, std::string_view name) const {
  // A call asks for a concept's parameters one after another: the last concept is at hand.
  if (!last_ || last_->first != concepto) {
    auto it = memo_.find(concepto);
    if (it == memo_.end()) {
      Values values;
      params_.bind(1, concepto);
      for (;;) {
        auto row = params_.step();
        if (!row.ok()) {
          fail(row.status());
          break;
        }
        if (!*row) break;
        values.emplace_back(std::string(params_.text(0)), std::string(params_.text(1)));
      }
      params_.reset();
      it = memo_.emplace(std::string(concepto), std::move(values)).first;
    }
    last_ = &*it;
  }
  for (const auto& [n, v] : last_->second)
    if (n == name) return v;
  return {};
}

double DbLibrary::balance(std::string_view concepto, std::string_view loan) const {
  if (loan == cur_prestamo_ && concepto == cur_concepto_) return cur_balance_;
  balance_.bind(1, loan).bind(2, concepto);
  auto row = balance_.step();
  double result = 0;
  if (!row.ok())
    fail(row.status());
  else if (*row)
    result = balance_.real(0) - balance_.real(1);
  balance_.reset();
  return result;
}

Status DbLibrary::take_failure() {
  return std::exchange(failure_, Status::Ok());
}

}  // namespace kuota::payroll
