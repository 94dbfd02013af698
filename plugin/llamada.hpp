// plugin/llamada.hpp: the call-local state of one call of KUOTA@F and the five routines that
// share it. A Llamada lives on the stack of the entry procedure for exactly one call and is
// used by the thread that makes that call only. Each routine looks up the calling thread's
// instances of the host's objects when it begins and hands them to the stages and traces it
// runs.
#pragma once

#include <cstdint>

#include "kuota/host.h"
#include "kuota/text.hpp"

namespace kuota::plugin {

// The concept parameters, loaded once per calculation (CargaParametros).
struct Tbc {
  double VALORBEN = 0;  // benefit value, unscaled
  double PRCBEN = 0;    // benefit rate: the parameter / 100
  double PRCPRES = 0;   // loan rate: the parameter / 100
  double PRCSLRB = 0;   // cap rate on the monthly base salary: the parameter / 100
  double PRCAPLK = 0;   // rate on the interest when it exceeds the cap: the parameter / 100
  double FACPRE = 0;    // interest divisor; 12 when the parameter is 0 or less
  uint8_t DEBUG = 0;    // traces shown while not 0
};

struct Llamada {
  static constexpr size_t kAnchoRutaDll = 60;  // RutaDll is a STRING(60)

  double Cuota = 0.0;                   // installment
  double Tope = 0.0;                    // cap derived from the monthly base salary
  double Interes = 0.0;                 // total interest
  double InteresPres = 0.0;             // interest on the loan part of the balance
  double ValorRestante = 0.0;           // balance minus the benefit value
  double InteresBen = 0.0;              // interest on the benefit part
  double Saldo = 0.0;                   // outstanding loan balance
  text::String<kAnchoRutaDll> RutaDll;  // file path of a salary module; all spaces
  double SalarioBase = 0.0;             // monthly base salary
  int32_t GuardaFFinal = 0;     // day number of GLO:F_FINAL saved across a salary-module call
  int32_t GuardaFInicial = 0;   // day number of GLO:F_INICIAL, the same
  int32_t DiasAjuste = 0;       // February adjustment of the period end, in days
  int32_t ResConsulta = 0;      // result of O_CNSHSL
  int32_t ResLlamada = 0;       // result of the salary-module call
  double SalarioPeriodo = 0.0;  // salary of one payroll period
  int32_t FechaSalario = 0;     // day number of the salary-history record taken
  Tbc TBC;

  // Set when the call ends early (a balance that is not positive): the routine that sets it
  // returns at once, and so does every routine in progress; the files are still closed.
  bool FinAnticipado = false;

  // Opens RELATE:EMP, RELATE:HSL, RELATE:TNM and registers the fields of their records.
  void AbrirArchivos();
  // Closes the three relation managers, in the order they were opened.
  void CerrarArchivos();
  // Runs CalculaAbono when an installment falls due in the period; fills in an empty
  // MSP:F_Ult_Abono with the loan date.
  void VerificaVencimiento();
  // Loads the parameters, computes interest and installment and appends them to GLO:TAB_N.
  void CalculaAbono();
  // Leaves the employee's monthly base salary in SalarioBase (unchanged when the employee or
  // the payroll type is not found).
  void CalculaSalarioBase();

 private:
  // Loads the seven parameters of the concept `Concepto` (CMP:Concepto) into TBC.
  void CargaParametros(const char* Concepto);
  // Takes the salary of the last history record not dated after CPR:F_Final.
  void RecorreHistorial(kh_file* FILE_HSL, kh_key* HSLLLAVE, unsigned char* HSL,
                        const unsigned char* EMP, const unsigned char* CPR);
  // Calls the salary module that HSL names and takes the salary it leaves.
  void LlamaModuloSalario(const unsigned char* HSL, const unsigned char* CPR);

  void TrazaT1(const unsigned char* MSP) const;
  void TrazaT2() const;
  void TrazaT3() const;
  void TrazaT4() const;
  void TrazaT5(const unsigned char* CMP) const;
  void TrazaS1(const unsigned char* EMP, const unsigned char* CPR) const;
  void TrazaS2(const unsigned char* EMP) const;
  void TrazaS3(const unsigned char* TNM) const;
  void MensajeErrorModulo() const;
};

}  // namespace kuota::plugin
