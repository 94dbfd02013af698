# Fault tests: salary modules that are missing, broken, crash, exit, hang, flood the output queue
# or leave no finite salary;
# postings killed part-way; two postings at once; bad databases; module calls from many
# threads (run under ThreadSanitizer by CI). The test salary modules are built into
# faults-modules/ of the build tree, which the tests reach as a relative PATHDLL from there.
set(faults_modules ${CMAKE_BINARY_DIR}/faults-modules)
foreach(module CRASH SALIR NOFINITO LENTO MUCHAS COLGADO)
  string(TOLOWER ${module} source)
  kuota_add_module(${module} OUTPUT_DIR ${faults_modules}
                   SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/faults/modules/${source}.c)
endforeach()
# A file that is not a shared object, under a module's name.
file(MAKE_DIRECTORY ${faults_modules})
file(WRITE ${faults_modules}/TEXTO.DLL "not a shared object\n")

add_executable(faults_tests faults/module_faults_test.cpp faults/threads_test.cpp)
target_link_libraries(faults_tests PRIVATE kuota_scenario GTest::gtest_main)
target_compile_definitions(faults_tests PRIVATE KUOTA_MODULE="${KUOTA_BIN_DIR}/KUOTA.DLL")
add_dependencies(faults_tests KUOTA CRASH SALIR NOFINITO LENTO)
gtest_discover_tests(faults_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR} TEST_PREFIX "faults."
                     DISCOVERY_MODE PRE_TEST)

add_executable(faults_db_tests faults/database_test.cpp faults/posting_test.cpp
               faults/hostile_test.cpp faults/processes_test.cpp payroll/helpers.cpp)
target_include_directories(faults_db_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/payroll)
target_link_libraries(faults_db_tests PRIVATE kuota_payroll GTest::gtest_main)
target_compile_definitions(faults_db_tests PRIVATE KUOTA_PROGRAM="${KUOTA_BIN_DIR}/kuota"
                           KUOTA_MODULE_DIR="${KUOTA_MODULE_DIR}"
                           KUOTA_FAULTS_MODULES="${faults_modules}")
add_dependencies(faults_db_tests kuota CRASH SALIR LENTO MUCHAS COLGADO)
gtest_discover_tests(faults_db_tests WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                     TEST_PREFIX "faults." DISCOVERY_MODE PRE_TEST)

# One process making many calls of the module (1,000,000 unless told otherwise): memory flat
# after warm-up, every file closed as often as opened. CI runs it, in the plain build and
# under LeakSanitizer; it is no ctest, so that ctest stays quick.
add_executable(soak faults/soak.cpp)
target_link_libraries(soak PRIVATE kuota_scenario)
target_compile_definitions(soak PRIVATE KUOTA_MODULE="${KUOTA_BIN_DIR}/KUOTA.DLL")
add_dependencies(soak KUOTA)
cmake_language(DEFER CALL add_dependencies soak PROBE)
# A shared object without the entry its name promises.
add_custom_command(TARGET LENTO POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:LENTO> ${faults_modules}/SINENTRADA.DLL)
