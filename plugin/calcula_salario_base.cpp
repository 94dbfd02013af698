// plugin/calcula_salario_base.cpp: the employee's monthly base salary, from the salary
// history or from a salary module, turned into a monthly amount with the payroll type's days
// and hours. Works on the calling thread's EMP, TNM and HSL buffers and leaves in them what
// the lookups found (cleared where a fetch failed).
#include <cmath>

#include "instancia.hpp"
#include "kuota/host.h"
#include "kuota/records.hpp"
#include "kuota/text.hpp"
#include "llamada.hpp"

namespace kuota::plugin {
namespace {

// Fetches the record whose key fields the buffer holds; a failed fetch leaves the buffer
// cleared and returns false.
bool Busca(kh_file* archivo, kh_key* llave, unsigned char* registro,
           const kh_record_desc& descripcion) {
  kh_fetch(archivo, llave);
  if (kh_error() == KH_ERR_NONE) return true;
  kh_clear(registro, &descripcion);
  return false;
}

}  // namespace

void Llamada::CalculaSalarioBase() {
  unsigned char* EMP = Registro(DICNOM_EMP_RECORD);
  unsigned char* TNM = Registro(DICNOM_TNM_RECORD);
  unsigned char* HSL = Registro(DICNOM_HSL_RECORD);
  const unsigned char* MSP = Registro(DICNOM_MSP_RECORD);
  const unsigned char* CPR = Registro(DICNOM_CPR_RECORD);
  kh_file* FILE_EMP = Archivo(DICNOM_FILE_EMP);
  kh_file* FILE_TNM = Archivo(DICNOM_FILE_TNM);
  kh_file* FILE_HSL = Archivo(DICNOM_FILE_HSL);
  kh_key* EMPLLAVE = Llave(DICNOM_EMP_EMPLLAVE);
  kh_key* TNMLLAVE = Llave(DICNOM_TNM_TNMLLAVE);
  kh_key* HSLLLAVE = Llave(DICNOM_HSL_HSLLLAVE);
  using namespace rec;

  kh_clear(EMP, &DICNOM_EMP_RECORD_DESC);
  text::put_cstring(EMP, emp::Empleado, text::cstring(MSP, msp::Empleado));
  if (!Busca(FILE_EMP, EMPLLAVE, EMP, DICNOM_EMP_RECORD_DESC)) return;

  kh_clear(TNM, &DICNOM_TNM_RECORD_DESC);
  text::put_cstring(TNM, tnm::Codigo, text::cstring(EMP, emp::Tipo_Nomina));
  if (!Busca(FILE_TNM, TNMLLAVE, TNM, DICNOM_TNM_RECORD_DESC)) return;
  if (TBC.DEBUG != 0) TrazaS1(EMP, CPR);

  RecorreHistorial(FILE_HSL, HSLLLAVE, HSL, EMP, CPR);
  if (TBC.DEBUG != 0) TrazaS2(EMP);

  // The applicable record decides whether a salary module supplies the salary.
  kh_clear(HSL, &DICNOM_HSL_RECORD_DESC);
  ResConsulta = FUNNOM_O_CNSHSL();
  if (ResConsulta != 0) kh_clear(HSL, &DICNOM_HSL_RECORD_DESC);
  if (get_short(HSL, hsl::Usa_Dll) != 0 && !text::clip(text::cstring(HSL, hsl::Dll)).empty())
    LlamaModuloSalario(HSL, CPR);

  // A zero product of days and hours, or any result that is not finite, gives no salary
  // rather than an infinite cap.
  const double Dias_Periodo = get_real(TNM, tnm::Dias_Periodo);
  const double Horas_Periodo = get_real(TNM, tnm::Horas_Periodo);
  const double Horas_Mes = get_real(TNM, tnm::Horas_Mes);
  const double horas = Dias_Periodo * Horas_Periodo;
  SalarioBase = SalarioPeriodo / horas * Horas_Mes;
  if (horas == 0 || !std::isfinite(SalarioBase)) SalarioBase = 0.0;
  if (TBC.DEBUG != 0) TrazaS3(TNM);
}

// Positions HSL:HSLLLAVE before the employee's earliest record and reads on until the end of
// the file or another employee; records dated after the period end are skipped, and each
// other one overwrites SalarioPeriodo and FechaSalario. Reading HSL changes no other buffer,
// so EMP:Empleado is taken once.
void Llamada::RecorreHistorial(kh_file* FILE_HSL, kh_key* HSLLLAVE, unsigned char* HSL,
                               const unsigned char* EMP, const unsigned char* CPR) {
  using namespace rec;
  const std::string_view Empleado = text::clip(text::cstring(EMP, emp::Empleado));

  kh_clear_lowest(HSL, &DICNOM_HSL_RECORD_DESC);
  text::put_cstring(HSL, hsl::Empleado, Empleado);
  kh_day_to_date(0, date_at(HSL, hsl::Fecha));
  kh_set_position(HSLLLAVE);

  const int32_t F_Final = kh_date_to_day(date_at(CPR, cpr::F_Final));
  for (;;) {
    kh_next(FILE_HSL);
    if (kh_error() != KH_ERR_NONE || text::clip(text::cstring(HSL, hsl::Empleado)) != Empleado)
      break;
    const int32_t Fecha = kh_date_to_day(date_at(HSL, hsl::Fecha));
    if (Fecha > F_Final) continue;
    FechaSalario = Fecha;
    SalarioPeriodo = get_real(HSL, hsl::Salario);
  }
}

}  // namespace kuota::plugin
