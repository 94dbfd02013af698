// plugin/calcula_abono.cpp: the calculation: balance, interest, cap and installment, and the
// two entries appended to GLO:TAB_N. Every rate arrives already divided by 100 once and is
// divided by 100 again here.
#include <cmath>
#include <string_view>

#include "instancia.hpp"
#include "kuota/host.h"
#include "kuota/records.hpp"
#include "kuota/text.hpp"
#include "llamada.hpp"

namespace kuota::plugin {
namespace {

// Writes the concept (cut to 4 characters) and the amount into the entry buffer and appends
// it; the host's bytes of the buffer go along as they are. An amount that is not a finite
// number is never appended.
void Anota(std::string_view concepto, double valor) {
  if (!std::isfinite(valor)) return;
  unsigned char* TAB_N = kh_queue_buffer(&DICNOM_GLO_TAB_N);
  text::put_cstring(TAB_N, rec::tab_n::Concepto, concepto);
  rec::put_real(TAB_N, rec::tab_n::Valor, valor);
  kh_queue_append(&DICNOM_GLO_TAB_N);
}

}  // namespace

void Llamada::CalculaAbono() {
  const unsigned char* CMP = Registro(DICNOM_CMP_RECORD);
  const unsigned char* MSP = Registro(DICNOM_MSP_RECORD);
  text::Builder<rec::cmp::Concepto.width + 1> Concepto;
  Concepto << text::cstring(CMP, rec::cmp::Concepto);
  CargaParametros(Concepto.c_str());

  text::Builder<rec::msp::Prestamo.width + 1> Prestamo;
  Prestamo << text::cstring(MSP, rec::msp::Prestamo);

  Saldo = FUNNOM_O_SLDMSP(Concepto.c_str(), Prestamo.c_str(), FUNNOM_OPT_STD, FUNNOM_OPT_STD,
                          FUNNOM_OPT_ALT);
  if (TBC.DEBUG != 0) TrazaT1(MSP);
  if (Saldo <= 0) {
    FinAnticipado = true;
    return;
  }

  InteresBen = TBC.VALORBEN * TBC.PRCBEN / 100 / TBC.FACPRE;
  ValorRestante = Saldo - TBC.VALORBEN;
  InteresPres = ValorRestante * TBC.PRCPRES / 100 / TBC.FACPRE;
  Interes = InteresBen + InteresPres;
  if (TBC.DEBUG != 0) TrazaT2();

  CalculaSalarioBase();
  Tope = SalarioBase * TBC.PRCSLRB / 100;
  if (TBC.DEBUG != 0) TrazaT3();

  if (Tope >= Interes) {
    Cuota = Tope - Interes;
  } else {
    Cuota = Interes * TBC.PRCAPLK / 100;
  }
  if (TBC.DEBUG != 0) TrazaT4();

  if (Cuota > 0) Anota(Concepto.view(), Cuota);
  if (Interes > 0) Anota(text::cstring(CMP, rec::cmp::Cpto_Interes), Interes);
  if (TBC.DEBUG != 0) TrazaT5(CMP);
}

}  // namespace kuota::plugin
