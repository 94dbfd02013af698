/* Test salary module SALIR: ends the whole process from inside the call. */
#include <kuota/host.h>
#include <stdlib.h>

KH_ENTRY(SALIR) {
  exit(7);
}
