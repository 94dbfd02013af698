# What a payroll office needs to trust a run, end to end through bin/kuota on temporary
# databases: the explanation of a loan's figures, installments cut to the balance, the order of
# postings, and the warnings before a posting.
if(TARGET kuota_payroll)
  file(GLOB trust_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/trust/*.cpp)
  add_executable(trust_tests ${trust_test_sources} payroll/helpers.cpp)
  target_link_libraries(trust_tests PRIVATE kuota_payroll nlohmann_json::nlohmann_json
                        GTest::gtest_main)
  target_compile_definitions(trust_tests PRIVATE KUOTA_PROGRAM="${KUOTA_BIN_DIR}/kuota"
                             KUOTA_MODULE_DIR="${KUOTA_MODULE_DIR}"
                             KUOTA_BIN_DIR="${KUOTA_BIN_DIR}")
  add_dependencies(trust_tests kuota gen_payroll KUOTA)
  if(TARGET PROMEDIO)
    add_dependencies(trust_tests PROMEDIO)  # named by the sample payroll
  endif()
  gtest_discover_tests(trust_tests TEST_PREFIX "trust." DISCOVERY_MODE PRE_TEST)
endif()
