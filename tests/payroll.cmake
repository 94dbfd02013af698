# Payroll database tests: the files and library over SQLite, check, and kuota init / run /
# check / void end to end against temporary databases (they run bin/kuota and bin/kuota call).
add_executable(payroll_tests payroll/helpers.cpp payroll/files_test.cpp payroll/near_index_test.cpp
               payroll/check_test.cpp payroll/run_test.cpp payroll/wire_test.cpp payroll/huge_pages_test.cpp
               payroll/import_test.cpp payroll/periods_test.cpp
               payroll/report_test.cpp payroll/gather_vfs_test.cpp)
target_link_libraries(payroll_tests PRIVATE kuota_payroll nlohmann_json::nlohmann_json
                      GTest::gtest_main)
target_compile_definitions(payroll_tests PRIVATE KUOTA_PROGRAM="${KUOTA_BIN_DIR}/kuota"
                           KUOTA_MODULE_DIR="${KUOTA_MODULE_DIR}"
                           KUOTA_SAMPLE_CSV_DIR="${PROJECT_SOURCE_DIR}/sample/csv")
add_dependencies(payroll_tests kuota)
add_dependencies(payroll_tests PROMEDIO)  # named by the sample payroll
gtest_discover_tests(payroll_tests TEST_PREFIX "payroll." DISCOVERY_MODE PRE_TEST)
