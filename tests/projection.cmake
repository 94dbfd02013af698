# Projections and the period page: kuota project on the sample, the periods continued past CPR,
# a projection against real postings of the same periods, output files, kuota report.
add_executable(projection_tests payroll/helpers.cpp projection/project_test.cpp
               projection/postings_test.cpp projection/output_file_test.cpp)
target_include_directories(projection_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/payroll)
target_link_libraries(projection_tests PRIVATE kuota_payroll nlohmann_json::nlohmann_json
                      GTest::gtest_main)
target_compile_definitions(projection_tests PRIVATE KUOTA_PROGRAM="${KUOTA_BIN_DIR}/kuota"
                           KUOTA_MODULE_DIR="${KUOTA_MODULE_DIR}"
                           KUOTA_MODULE_FILE="${KUOTA_BIN_DIR}/KUOTA.DLL"
                           KUOTA_GEN_PAYROLL="${KUOTA_BIN_DIR}/gen_payroll")
add_dependencies(projection_tests kuota gen_payroll PROMEDIO)
gtest_discover_tests(projection_tests TEST_PREFIX "projection." DISCOVERY_MODE PRE_TEST)
