/* Test salary module MUCHAS: appends 300 entries of its own to the output queue (concept
 * "MUCH", amounts 1 to 300), then leaves HSL:Salario of the calling thread's HSL:RECORD in
 * GLO:SALARIO, as LENTO does. More entries than any small counter holds. */
#include <kuota/host.h>
#include <string.h>

KH_ENTRY(MUCHAS) {
  unsigned char* entry = kh_queue_buffer(&DICNOM_GLO_TAB_N);
  for (int i = 1; i <= 300; ++i) {
    const double amount = i;
    memset(entry, 0, 21);
    memcpy(entry, "MUCH", 4); /* TAB_N:Concepto, CSTRING(5) at 0 */
    memcpy(entry + 13, &amount, sizeof amount); /* TAB_N:Valor, REAL at 13 */
    kh_queue_append(&DICNOM_GLO_TAB_N);
  }
  const unsigned char* hsl = (const unsigned char*)kh_instance(&DICNOM_HSL_RECORD);
  double salary;
  memcpy(&salary, hsl + 29, sizeof salary);
  DICNOM_GLO_SALARIO = salary;
}
