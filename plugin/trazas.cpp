// plugin/trazas.cpp: the trace notices of the calculation (T1 to T5) and of the base salary
// (S1 to S3). Each is shown only when TBC:DEBUG is not 0 (the callers test it) and waits for
// the operator; if the operator ends the application the host ends the process.
#include "aviso.hpp"
#include "kuota/host.h"
#include "kuota/records.hpp"
#include "kuota/text.hpp"
#include "llamada.hpp"

namespace kuota::plugin {
namespace {

// The trace routines below all end here. The Aviso lives on the caller's stack, so its text
// pointer stays valid until kh_trace returns.
void Muestra(const Aviso& aviso) {
  kh_trace(aviso.c_str());
}

}  // namespace

using namespace rec;
using text::cstring;

// Runs before the test of Saldo, so a loan with nothing left to pay still shows this notice, and
// it is the last one of that call.
void Llamada::TrazaT1(const unsigned char* MSP) const {
  Aviso t;
  t << " Empleado " << cstring(MSP, msp::Empleado) << " nro Prestamo "
    << cstring(MSP, msp::Prestamo) << " MSP:Monto_T " << Numero{get_real(MSP, msp::Monto_T)}
    << " MSP:Acum_Pag " << Numero{get_real(MSP, msp::Acum_Pag)} << " Saldo " << Numero{Saldo};
  Muestra(t);
}

// Rates print as stored in TBC, already divided by 100 once: a parameter of 12 shows as 0.12.
void Llamada::TrazaT2() const {
  Aviso t;
  t << " Valor Beneficio " << Numero{TBC.VALORBEN} << " Porcentaje beneficio " << Numero{TBC.PRCBEN}
    << " Tbc:FacPre " << Numero{TBC.FACPRE} << " Interes beneficio " << Numero{InteresBen}
    << " Valor restante " << Numero{ValorRestante} << " Porcentaje prestamo " << Numero{TBC.PRCPRES}
    << " Interes Pres " << Numero{InteresPres} << " Interes " << Numero{Interes};
  Muestra(t);
}

// SalarioBase and Tope are 0 here when the employee or the payroll type was not found.
void Llamada::TrazaT3() const {
  Aviso t;
  t << " Salario Base Mensual " << Numero{SalarioBase} << " Porcentaje Salario Men "
    << Numero{TBC.PRCSLRB} << " Tope " << Numero{Tope} << " Interes " << Numero{Interes};
  Muestra(t);
}

// Shown after either branch, so PRCAPLK appears even when the cap covered the interest and the
// rate was not used.
void Llamada::TrazaT4() const {
  Aviso t;
  t << " Cuota " << Numero{Cuota} << " Tope " << Numero{Tope} << " Interes " << Numero{Interes}
    << " Porcentaje que aplica " << Numero{TBC.PRCAPLK};
  Muestra(t);
}

// Comes after the appends and prints both amounts, including one that was not positive and so was
// not appended.
void Llamada::TrazaT5(const unsigned char* CMP) const {
  Aviso t;
  t << " Concepto del abono " << cstring(CMP, cmp::Concepto) << " Cuota " << Numero{Cuota}
    << " Cpto Interes " << cstring(CMP, cmp::Cpto_Interes) << " Interes " << Numero{Interes};
  Muestra(t);
}

// Reached only when both the employee and the payroll type were found.
void Llamada::TrazaS1(const unsigned char* EMP, const unsigned char* CPR) const {
  Aviso t;
  t << " Empleado " << cstring(EMP, emp::Empleado) << " FInicial Periodo "
    << Fecha{kh_date_to_day(date_at(CPR, cpr::F_Inicial))} << " FFinal Periodo "
    << Fecha{kh_date_to_day(date_at(CPR, cpr::F_Final))};
  Muestra(t);
}

// Shows the salary from the history, before a salary module can replace it. With no usable record
// the date is empty and the salary 0.
void Llamada::TrazaS2(const unsigned char* EMP) const {
  Aviso t;
  t << " Empleado " << cstring(EMP, emp::Empleado) << " Salario de " << Fecha{FechaSalario}
    << " Salario Periodo de  " << Numero{SalarioPeriodo};
  Muestra(t);
}

// SalarioPeriodo may by now come from a salary module. The factors are printed beside the result,
// so a SalarioBase of 0 can be traced to a zero in days or hours.
void Llamada::TrazaS3(const unsigned char* TNM) const {
  Aviso t;
  t << " Salario Periodico " << Numero{SalarioPeriodo} << " Dias Periodo "
    << Numero{get_real(TNM, tnm::Dias_Periodo)} << " Horas Periodo "
    << Numero{get_real(TNM, tnm::Horas_Periodo)} << " Horas Por Mes "
    << Numero{get_real(TNM, tnm::Horas_Mes)} << " Salario Base Mensual " << Numero{SalarioBase};
  Muestra(t);
}

}  // namespace kuota::plugin
