# Unit tests of the stand-in host (tests/standin/*.cpp), with the small test modules they call
# (tests/standin/modules/*.c), built into their own folder of the build tree.
set(standin_test_modules ${CMAKE_BINARY_DIR}/standin-test-modules)
foreach(module TSALARY TNESTED THOLD)
  string(TOLOWER ${module} source)
  kuota_add_module(${module} OUTPUT_DIR ${standin_test_modules}
                   SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/standin/modules/${source}.c)
endforeach()

file(GLOB standin_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/standin/*.cpp)
add_executable(standin_tests ${standin_test_sources})
target_link_libraries(standin_tests PRIVATE kuota_standin GTest::gtest_main)
target_compile_definitions(standin_tests PRIVATE
  KUOTA_TEST_MODULE_DIR="${standin_test_modules}")
add_dependencies(standin_tests TSALARY TNESTED THOLD)
gtest_discover_tests(standin_tests WORKING_DIRECTORY ${KUOTA_BIN_DIR} TEST_PREFIX "standin.")
