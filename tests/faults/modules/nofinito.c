/* Test salary module NOFINITO: leaves a salary that is not a finite number, chosen by the
 * currency it is handed: "NAN" not-a-number, "INF" infinity, anything else minus infinity. */
#include <kuota/host.h>
#include <math.h>
#include <string.h>

KH_ENTRY(NOFINITO) {
  if (strcmp(DICNOM_GLO_MONEDA, "NAN") == 0)
    DICNOM_GLO_SALARIO = NAN;
  else if (strcmp(DICNOM_GLO_MONEDA, "INF") == 0)
    DICNOM_GLO_SALARIO = INFINITY;
  else
    DICNOM_GLO_SALARIO = -INFINITY;
}
