# Fuzz targets (tests/fuzz/fuzz_*.cpp): scenario files into a call of the module, the number
# and date conversions, the record field helpers, CSV files into the CSV reader. Each target also runs as a test, once on
# every input of its corpus (tests/fuzz/corpus/NAME) and of its regressions (findings,
# tests/fuzz/regressions/NAME).
#
# With -DKUOTA_FUZZ=ON (clang, together with -DKUOTA_SANITIZE=ON and CMAKE_C_FLAGS /
# CMAKE_CXX_FLAGS "-fsanitize=fuzzer-no-link" so that the host and the module are measured
# too) each target is a libFuzzer program; tests/fuzz/run-fuzzers runs them for a bounded time.
# Otherwise a small driver (tests/fuzz/replay.cpp) stands in for libFuzzer.
option(KUOTA_FUZZ "Build the fuzz targets as libFuzzer programs (clang)" OFF)
if(KUOTA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KUOTA_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
endif()

set(fuzz_src ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
foreach(name call dates numbers fields csv)
  if(KUOTA_FUZZ)
    add_executable(fuzz_${name} fuzz/fuzz_${name}.cpp)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    set(replay_args -runs=0)
  else()
    add_executable(fuzz_${name} fuzz/fuzz_${name}.cpp fuzz/replay.cpp)
    set(replay_args)
  endif()
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KUOTA_BIN_DIR}/fuzz)
  target_link_libraries(fuzz_${name} PRIVATE kuota_standin)
  add_test(NAME fuzz.${name}.corpus
           COMMAND fuzz_${name} ${replay_args} ${fuzz_src}/corpus/${name}
                   ${fuzz_src}/regressions/${name}
           WORKING_DIRECTORY ${KUOTA_BIN_DIR})
  set_tests_properties(fuzz.${name}.corpus PROPERTIES LABELS fuzz)
endforeach()

target_link_libraries(fuzz_csv PRIVATE kuota_payroll)

# Scenarios name PROBE.DLL in modules/ and are run from bin/.
target_link_libraries(fuzz_call PRIVATE kuota_scenario)
target_compile_definitions(fuzz_call PRIVATE KUOTA_MODULE="${KUOTA_BIN_DIR}/KUOTA.DLL")

# Once every module of the build is declared (some are, later in this folder):
# - fuzz_call needs the module and PROBE;
# - clang links the sanitizer run-time into the program, not into shared objects, so a module
#   built with sanitizers leaves the run-time's symbols to the program: let the modules link so.
function(kuota_fuzz_modules)
  foreach(module KUOTA PROBE)
    if(TARGET ${module})
      add_dependencies(fuzz_call ${module})
    endif()
  endforeach()
  if(KUOTA_FUZZ)
    foreach(module KUOTA PROBE PROMEDIO TSALARY TNESTED THOLD)
      if(TARGET ${module})
        target_link_options(${module} PRIVATE -Wl,-z,undefs)
      endif()
    endforeach()
  endif()
endfunction()
cmake_language(DEFER CALL kuota_fuzz_modules)
