# The HTML pages: escaping, amounts, the period page's structure and size.
if(TARGET kuota_html)
  add_executable(html_tests html/text_test.cpp html/page_test.cpp)
  target_link_libraries(html_tests PRIVATE kuota_html GTest::gtest_main)
  gtest_discover_tests(html_tests TEST_PREFIX "html." DISCOVERY_MODE PRE_TEST)
endif()
