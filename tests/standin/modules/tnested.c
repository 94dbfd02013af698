/* Test module TNESTED: calls the entry TSALARY@F of the module named in GLO:PATHDLL, a module
 * call made from inside a module call, and shows the message "TNESTED failed" when that call
 * fails. */
#include <kuota/host.h>

KH_ENTRY(TNESTED) {
  if (kh_call_module(DICNOM_GLO_PATHDLL, "TSALARY@F") != KH_CALL_OK)
    kh_message("TNESTED failed", "", KH_ICON_QUESTION, KH_BUTTON_OK, KH_BUTTON_OK);
}
