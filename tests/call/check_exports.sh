#!/bin/sh
# check_exports.sh MODULE ENTRY HOSTLIB: the module defines exactly one dynamic symbol, ENTRY
# at version node F, and every symbol it imports is either a name of the host's C interface
# (kh_*, DICNOM_*, FUNNOM_*) that the host library exports, or one of the C and C++ run-time.
set -eu
module=$1 entry=$2 host=$3
defined=$(nm -D --defined-only "$module" | awk '$2 != "A" {print $3}')
if [ "$defined" != "$entry@@F" ]; then
  echo "$module exports: $defined (expected only $entry@@F)"; exit 1
fi
host_syms=$(nm -D --defined-only "$host" | awk '{print $3}' | sed 's/@.*//')
# In a sanitizer build the C run-time functions that libasan intercepts are imported without a
# version; they count as the run-time's.
asan=$(ldd "$module" 2>/dev/null | awk '/libasan/ {print $3}')
asan_syms=
if [ -n "$asan" ]; then asan_syms=$(nm -D --defined-only "$asan" | awk '{print $3}' | sed 's/@.*//'); fi
status=0
for s in $(nm -D --undefined-only "$module" | awk '{print $2}'); do
  name=${s%%@*}
  case "$s" in
    *@GLIBC*|*@GLIBCXX*|*@CXXABI*|*@GCC*) continue ;;
  esac
  case "$name" in __gmon_start__|_ITM_*|__cxa_finalize|__asan_*|__ubsan_*|__sanitizer_*|__lsan_*) continue ;; esac
  case "$name" in kh_*|DICNOM_*|FUNNOM_*) ;; *)
    if [ -n "$asan_syms" ] && printf '%s\n' "$asan_syms" | grep -qx "$name"; then continue; fi
    echo "$module imports $s, which is not part of the host interface"; status=1; continue ;;
  esac
  if ! printf '%s\n' "$host_syms" | grep -qx "$name"; then
    echo "$module imports $s, which the host does not export"; status=1
  fi
done
exit $status
