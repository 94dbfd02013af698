/* Test module TSALARY: sets GLO:SALARIO to HSL:Salario of the calling thread's HSL:RECORD, so a
 * test sees that it ran and which thread's buffer it read. */
#include <kuota/host.h>
#include <string.h>

KH_ENTRY(TSALARY) {
  const unsigned char* hsl = (const unsigned char*)kh_instance(&DICNOM_HSL_RECORD);
  double salary;
  memcpy(&salary, hsl + 29, sizeof salary);
  DICNOM_GLO_SALARIO = salary;
}
