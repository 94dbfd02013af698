/* Test module TNESTED: calls the entry TSALARY@F of the module named in GLO:PATHDLL, a module
 * call made from inside a module call. */
#include <kuota/host.h>

KH_ENTRY(TNESTED) {
  kh_call_module(DICNOM_GLO_PATHDLL, "TSALARY@F");
}
