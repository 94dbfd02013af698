/* Test salary module COLGADO: never returns (it waits for a signal that ends the process), as
 * a module stuck on a lock or a network share would. */
#include <kuota/host.h>
#include <unistd.h>

KH_ENTRY(COLGADO) {
  for (;;) pause();
}
