# KUOTA.DLL called in process where a scenario cannot see: the arguments it hands the
# function library and the buttons of its message box.
add_executable(plugin_tests plugin/plugin_test.cpp)
target_link_libraries(plugin_tests PRIVATE kuota_standin GTest::gtest_main)
target_compile_definitions(plugin_tests PRIVATE KUOTA_MODULE="${KUOTA_BIN_DIR}/KUOTA.DLL")
add_dependencies(plugin_tests KUOTA)
gtest_discover_tests(plugin_tests WORKING_DIRECTORY ${KUOTA_BIN_DIR} TEST_PREFIX "plugin."
                     DISCOVERY_MODE PRE_TEST)
