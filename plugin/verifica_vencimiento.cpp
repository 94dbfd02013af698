// plugin/verifica_vencimiento.cpp: the installment due check, for a loan whose interval
// between installments differs from the payroll period.
#include <cstdint>

#include "instancia.hpp"
#include "kuota/host.h"
#include "kuota/records.hpp"
#include "llamada.hpp"

namespace kuota::plugin {

// An installment is due when the last one plus the interval falls on or before the period
// end; a period ending on 28 or 29 February counts as ending on 30 February. The sums are
// 64-bit, so a huge interval is simply not due.
void Llamada::VerificaVencimiento() {
  unsigned char* MSP = Registro(DICNOM_MSP_RECORD);
  const unsigned char* CPR = Registro(DICNOM_CPR_RECORD);
  using namespace rec;

  // No last installment yet: count from the loan date, and leave it in the buffer.
  if (kh_date_to_day(date_at(MSP, msp::F_Ult_Abono)) <= 0)
    kh_day_to_date(kh_date_to_day(date_at(MSP, msp::F_Prestamo)), date_at(MSP, msp::F_Ult_Abono));

  const int32_t F_Final = kh_date_to_day(date_at(CPR, cpr::F_Final));
  DiasAjuste = 0;
  if (kh_day_month(F_Final) == 2 && kh_day_mday(F_Final) >= 28)
    DiasAjuste = 30 - kh_day_mday(F_Final);

  const int64_t vence =
      int64_t{kh_date_to_day(date_at(MSP, msp::F_Ult_Abono))} + get_long(MSP, msp::Dias_Abono);
  const int64_t limite = int64_t{F_Final} + DiasAjuste;
  if (vence <= limite) CalculaAbono();  // the last action: an early end skips nothing here
}

}  // namespace kuota::plugin
