# The set-based query of bench/baseline.sql gives the rows that `kuota run --format csv` prints,
# on a generated database of a few thousand loans, for each period of it.
add_executable(bench_tests bench/baseline_test.cpp)
target_link_libraries(bench_tests PRIVATE kuota_payroll GTest::gtest_main)
target_compile_definitions(bench_tests PRIVATE KUOTA_PROGRAM="${KUOTA_BIN_DIR}/kuota"
                           KUOTA_GEN_PAYROLL="${KUOTA_BIN_DIR}/gen_payroll"
                           KUOTA_BASELINE_SQL="${PROJECT_SOURCE_DIR}/bench/baseline.sql")
add_dependencies(bench_tests kuota gen_payroll KUOTA)
gtest_discover_tests(bench_tests TEST_PREFIX "bench." DISCOVERY_MODE PRE_TEST)

# The run's own reading of a period and its worker processes against the plain paths.
add_executable(run_paths_tests bench/run_paths_test.cpp payroll/helpers.cpp)
target_link_libraries(run_paths_tests PRIVATE kuota_payroll nlohmann_json::nlohmann_json
                      GTest::gtest_main)
target_compile_definitions(run_paths_tests PRIVATE KUOTA_PROGRAM="${KUOTA_BIN_DIR}/kuota"
                           KUOTA_MODULE_DIR="${KUOTA_MODULE_DIR}"
                           KUOTA_BIN_DIR="${KUOTA_BIN_DIR}")
add_dependencies(run_paths_tests kuota gen_payroll KUOTA)
add_dependencies(run_paths_tests PROMEDIO)
gtest_discover_tests(run_paths_tests TEST_PREFIX "bench." DISCOVERY_MODE PRE_TEST)
