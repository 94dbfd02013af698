// payroll/balance_cut.hpp: what the host posts of an installment: never more than the loan's
// outstanding balance. Pure function; safe on any thread.
#pragma once

#include <algorithm>

namespace kuota::payroll {

struct PostedInstallment {
  double valor = 0;     // posted
  double acum_pag = 0;  // MSP.Acum_Pag after the posting
  bool cut = false;     // valor is less than the module's installment
};

// The installment `cuota` the module gave for a loan whose Monto_T and Acum_Pag before the
// posting are `monto_t` and `acum_pag`, as the host posts it: cut to the outstanding balance
// Monto_T - Acum_Pag when it is greater (to 0 when nothing is left to pay), with Acum_Pag
// grown by what is posted. A loan that the posting pays off ends with Acum_Pag equal to
// Monto_T exactly, whatever the rounding of the sum.
inline PostedInstallment cut_to_balance(double cuota, double monto_t, double acum_pag) {
  const double balance = monto_t - acum_pag;
  if (cuota < balance) return {cuota, acum_pag + cuota, false};
  if (balance <= 0) return {0, acum_pag, cuota > 0};
  return {balance, monto_t, cuota > balance};
}

}  // namespace kuota::payroll
