// tests/probe/probe.cpp: PROBE.DLL, the salary module of the scenario tests. It leaves in
// GLO:SALARIO a value that tells which salary-history record and which dates it was handed,
// then empties the two date globals so that a scenario shows whether its caller restores them.
// Runs on the calling thread, inside the caller's call.
#include "kuota/host.h"
#include "kuota/records.hpp"

// GLO:SALARIO = HSL:Salario + the day of the month of GLO:F_FINAL (0 for no date) + 1000 when
// GLO:F_INICIAL and GLO:F_FINAL hold the same date.
KH_ENTRY(PROBE) {
  const auto* HSL = static_cast<const unsigned char*>(kh_instance(&DICNOM_HSL_RECORD));
  const int32_t inicio = kh_date_to_day(DICNOM_GLO_F_INICIAL);
  const int32_t fin = kh_date_to_day(DICNOM_GLO_F_FINAL);
  double salario = kuota::rec::get_real(HSL, kuota::rec::hsl::Salario) + kh_day_mday(fin);
  if (fin > 0 && inicio == fin) salario += 1000;
  DICNOM_GLO_SALARIO = salario;
  kh_day_to_date(0, DICNOM_GLO_F_INICIAL);
  kh_day_to_date(0, DICNOM_GLO_F_FINAL);
}
