/* Test salary module LENTO: takes about a millisecond, then leaves HSL:Salario of the calling
 * thread's HSL:RECORD in GLO:SALARIO. It checks that no other module call runs meanwhile: the
 * count below is a plain int, so overlapping calls are a data race that ThreadSanitizer
 * reports, and each overlap it sees is shown as the trace notice "overlap". */
#include <kuota/host.h>
#include <string.h>
#include <time.h>

static int in_progress;

KH_ENTRY(LENTO) {
  const int overlap = ++in_progress != 1;
  const struct timespec ms = {0, 1000000};
  nanosleep(&ms, NULL);
  const unsigned char* hsl = (const unsigned char*)kh_instance(&DICNOM_HSL_RECORD);
  double salary;
  memcpy(&salary, hsl + 29, sizeof salary);
  DICNOM_GLO_SALARIO = salary;
  --in_progress;
  if (overlap) kh_trace("overlap");
}
