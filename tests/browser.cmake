# Pages in a real browser: headless Chromium loads the pages kuota writes (page_check), and the
# tests look at what it saw. Labelled `browser`; without Chromium they are skipped, unless
# KUOTA_BROWSER_REQUIRED is set (as CI does).
find_package(PNG)
if(TARGET kuota_html AND PNG_FOUND)
  add_executable(page_check browser/page_check.cpp browser/chromium.cpp browser/png.cpp)
  target_link_libraries(page_check PRIVATE nlohmann_json::nlohmann_json PNG::PNG)
  add_executable(browser_tests browser/browser_test.cpp)
  target_include_directories(browser_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(browser_tests PRIVATE kuota_html nlohmann_json::nlohmann_json
                        GTest::gtest_main)
  target_compile_definitions(browser_tests PRIVATE
                             KUOTA_PAGE_CHECK="$<TARGET_FILE:page_check>"
                             KUOTA_PAGE_FACTS="${CMAKE_CURRENT_SOURCE_DIR}/browser/page_facts.js"
                             KUOTA_BIN="${KUOTA_BIN_DIR}")
  add_dependencies(browser_tests page_check kuota gen_payroll KUOTA)
  gtest_discover_tests(browser_tests TEST_PREFIX "browser." DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS browser)
elseif(TARGET kuota_html)
  message(STATUS "libpng not found: the browser tests are not built (tools/install-deps)")
endif()
