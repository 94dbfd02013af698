# The commands on a PostgreSQL server: a throwaway cluster (tests/pg/cluster) is started before
# the tests and stopped after them; without Debian's postgresql they skip, unless
# KUOTA_REQUIRE_PG=1 (as .ci/run sets), when they fail.
if(TARGET kuota_pgstore)
  set(pg_state ${CMAKE_BINARY_DIR}/pg-cluster.state)
  add_executable(pg_tests pg/pg_test.cpp payroll/helpers.cpp)
  target_include_directories(pg_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/payroll)
  target_link_libraries(pg_tests PRIVATE kuota_pgstore GTest::gtest_main)
  target_compile_definitions(pg_tests PRIVATE KUOTA_PROGRAM="${KUOTA_BIN_DIR}/kuota"
                             KUOTA_MODULE_DIR="${KUOTA_MODULE_DIR}" KUOTA_BIN_DIR="${KUOTA_BIN_DIR}"
                             KUOTA_PG_STATE="${pg_state}")
  add_dependencies(pg_tests kuota gen_payroll PROMEDIO)
  add_test(NAME pg.cluster.start COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/pg/cluster start ${pg_state})
  add_test(NAME pg.cluster.stop COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/pg/cluster stop ${pg_state})
  set_tests_properties(pg.cluster.start PROPERTIES FIXTURES_SETUP pg)
  set_tests_properties(pg.cluster.stop PROPERTIES FIXTURES_CLEANUP pg)
  gtest_discover_tests(pg_tests TEST_PREFIX "pg." DISCOVERY_MODE PRE_TEST
                       PROPERTIES FIXTURES_REQUIRED pg)
endif()
