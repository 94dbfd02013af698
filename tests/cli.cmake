# The kuota program's command line: every usage error, unknown command and bad option (status,
# stream, message), the help pages and --version; what the commands write and where, failed
# writes included.
if(TARGET kuota_payroll)
  add_executable(cli_tests cli/usage_test.cpp cli/output_test.cpp payroll/helpers.cpp)
  target_include_directories(cli_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/payroll)
  target_link_libraries(cli_tests PRIVATE kuota_payroll kuota_pgstore GTest::gtest_main)
  target_compile_definitions(cli_tests PRIVATE KUOTA_PROGRAM="${KUOTA_BIN_DIR}/kuota"
                             KUOTA_MODULE_DIR="${KUOTA_MODULE_DIR}"
                             KUOTA_VERSION="${PROJECT_VERSION}"
                             KUOTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(cli_tests kuota PROMEDIO)
  gtest_discover_tests(cli_tests TEST_PREFIX "cli." DISCOVERY_MODE PRE_TEST)
endif()
