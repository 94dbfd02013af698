# Scenario files: each tests/scenarios/**/*.json is run through `kuota call` and its output
# matched against the file's "expect".
add_executable(scenario_tests scenario/scenario_test.cpp)
target_link_libraries(scenario_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(scenario_tests PRIVATE
  KUOTA_SCENARIO_DIR="${PROJECT_SOURCE_DIR}/tests/scenarios"
  KUOTA_PROGRAM="${KUOTA_BIN_DIR}/kuota")
add_dependencies(scenario_tests kuota)
gtest_discover_tests(scenario_tests WORKING_DIRECTORY ${KUOTA_BIN_DIR} TEST_PREFIX "scenario."
                     DISCOVERY_MODE PRE_TEST)
