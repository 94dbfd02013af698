// plugin/parametros.cpp: loading the seven concept parameters of CMP:Concepto into TBC.
#include <cstdint>

#include "kuota/host.h"
#include "kuota/parametros.hpp"
#include "llamada.hpp"

namespace kuota::plugin {
namespace {

// A rate given in percent, divided by 100 on the decimal number so that the final
// conversion to REAL is the only rounding.
double Porcentaje(const char* texto) {
  kh_decimal valor, cien;
  kh_text_to_decimal(texto, &valor);
  kh_decimal_from_long(100, &cien);
  kh_decimal_div(&valor, &cien, &valor);
  return kh_decimal_to_real(&valor);
}

// Only the lowest 8 bits of the integer count: 256 is 0, -1 is 255.
uint8_t Interruptor(const char* texto) {
  kh_decimal valor;
  kh_text_to_decimal(texto, &valor);
  return static_cast<uint8_t>(static_cast<uint32_t>(kh_decimal_to_long(&valor)) & 0xffu);
}

}  // namespace

// Each text the library returns is converted before the next call, which may reuse it.
void Llamada::CargaParametros(const char* Concepto) {
  const auto VARCPTGEN = [Concepto](const parametros::Parametro& p) {
    return FUNNOM_VARCPTGEN(p.nombre, "No", "No", Concepto, FUNNOM_OPT_STD);
  };
  // The REALs are those the list marks so; each of the others a decimal number.
  static_assert(parametros::ValorBen.real && parametros::FacPre.real && !parametros::PrcBen.real);

  TBC.VALORBEN = kh_text_to_real(VARCPTGEN(parametros::ValorBen));
  TBC.PRCBEN = Porcentaje(VARCPTGEN(parametros::PrcBen));
  TBC.PRCPRES = Porcentaje(VARCPTGEN(parametros::PrcPres));
  TBC.PRCSLRB = Porcentaje(VARCPTGEN(parametros::PrcSlrB));
  TBC.PRCAPLK = Porcentaje(VARCPTGEN(parametros::PrcAplK));
  TBC.FACPRE = kh_text_to_real(VARCPTGEN(parametros::FacPre));
  TBC.DEBUG = Interruptor(VARCPTGEN(parametros::Debug));

  if (TBC.FACPRE <= 0) TBC.FACPRE = 12;
}

}  // namespace kuota::plugin
