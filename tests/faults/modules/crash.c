/* Test salary module CRASH: dies of a bad memory access, as a faulty module would. */
#include <kuota/host.h>
#include <signal.h>

KH_ENTRY(CRASH) {
  raise(SIGSEGV);
}
