// payroll/balance_cut.hpp: what the host posts of an installment: never more than the loan's
// outstanding balance. Pure function; safe on any thread.
#pragma once

#include <algorithm>

#include "period.hpp"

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
// Monto_T exactly, whatever the rounding of the sum. The preview, the posting, the explanation
// and the projection all post through this.
inline PostedInstallment cut_to_balance(double cuota, double monto_t, double acum_pag) {
  const double balance = monto_t - acum_pag;
  if (cuota <= balance) {
    const double after = acum_pag + cuota;
    // A sum rounded past the total amount is the loan paid off.
    return {cuota, after > monto_t && acum_pag <= monto_t ? monto_t : after, false};
  }
  if (!(balance > 0)) return {0, acum_pag, true};
  return {balance, monto_t, true};
}

// The same for the installment row of `r` (r.cuota >= 0).
inline PostedInstallment posted_installment(const LoanResult& r) {
  return cut_to_balance(r.rows[static_cast<size_t>(r.cuota)].valor, r.monto_t, r.acum_pag);
}

}  // namespace kuota::payroll
