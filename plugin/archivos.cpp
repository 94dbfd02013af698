// plugin/archivos.cpp: opening and closing the employee, salary-history and payroll-type
// files for the length of one call. Opens and closes nest in the host, so a file the host
// already had open stays open. No result is tested.
#include "instancia.hpp"
#include "kuota/host.h"
#include "llamada.hpp"

namespace kuota::plugin {

void Llamada::AbrirArchivos() {
  kh_relate* RELATE_EMP = Relacion(DICNOM_RELATE_EMP);
  kh_relate* RELATE_HSL = Relacion(DICNOM_RELATE_HSL);
  kh_relate* RELATE_TNM = Relacion(DICNOM_RELATE_TNM);
  RELATE_EMP->ops->open(RELATE_EMP, 0);
  RELATE_HSL->ops->open(RELATE_HSL, 0);
  RELATE_TNM->ops->open(RELATE_TNM, 0);

  kh_bind_fields(Registro(DICNOM_EMP_RECORD), &DICNOM_EMP_RECORD_DESC);
  kh_bind_fields(Registro(DICNOM_HSL_RECORD), &DICNOM_HSL_RECORD_DESC);
  kh_bind_fields(Registro(DICNOM_TNM_RECORD), &DICNOM_TNM_RECORD_DESC);
}

void Llamada::CerrarArchivos() {
  kh_relate* RELATE_EMP = Relacion(DICNOM_RELATE_EMP);
  kh_relate* RELATE_HSL = Relacion(DICNOM_RELATE_HSL);
  kh_relate* RELATE_TNM = Relacion(DICNOM_RELATE_TNM);
  RELATE_EMP->ops->close(RELATE_EMP, 0);
  RELATE_HSL->ops->close(RELATE_HSL, 0);
  RELATE_TNM->ops->close(RELATE_TNM, 0);
}

}  // namespace kuota::plugin
