# The module called in process through the stand-in host, where a scenario cannot reach:
# calls in a row, calls on two threads, nesting of opens, the registry over many calls; and
# what KUOTA.DLL exports and imports.
add_executable(call_tests call/call_test.cpp)
target_link_libraries(call_tests PRIVATE kuota_standin GTest::gtest_main)
target_compile_definitions(call_tests PRIVATE KUOTA_MODULE="${KUOTA_BIN_DIR}/KUOTA.DLL")
add_dependencies(call_tests KUOTA)
gtest_discover_tests(call_tests WORKING_DIRECTORY ${KUOTA_BIN_DIR} DISCOVERY_MODE PRE_TEST)

add_test(NAME module_exports_one_entry
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/call/check_exports.sh ${KUOTA_BIN_DIR}/KUOTA.DLL KUOTA
                 ${KUOTA_BIN_DIR}/libkuotahost.so)
