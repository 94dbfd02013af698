// plugin/kuota.cpp: the entry procedure KUOTA@F: one call, from setting up the call-local
// state to closing the files. Runs on the host thread that calls it.
#include "instancia.hpp"
#include "kuota/host.h"
#include "kuota/records.hpp"
#include "llamada.hpp"

using namespace kuota;
using kuota::plugin::Llamada;
using kuota::plugin::Registro;

KH_ENTRY(KUOTA) {
  Llamada llamada;  // every field at its initial value
  llamada.AbrirArchivos();

  // Path choice, with the payroll type the host left in TNM:RECORD.
  const unsigned char* MSP = Registro(DICNOM_MSP_RECORD);
  const unsigned char* TNM = Registro(DICNOM_TNM_RECORD);
  const double Dias_Abono = rec::get_long(MSP, rec::msp::Dias_Abono);
  if (Dias_Abono != rec::get_real(TNM, rec::tnm::Dias_Periodo)) {
    llamada.VerificaVencimiento();
  } else {
    llamada.CalculaAbono();
  }

  // On every way out, an early end included.
  llamada.CerrarArchivos();
}
