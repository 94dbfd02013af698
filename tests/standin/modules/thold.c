/* Test module THOLD: shows the trace notice "THOLD", so that a test's notice handler can keep
 * the call running for as long as it likes. */
#include <kuota/host.h>

KH_ENTRY(THOLD) {
  kh_trace("THOLD");
}
