# The installed tree: moved elsewhere, it runs the sample payroll, and a salary module's own
# project builds the example module PROMEDIO against it (tests/install/).
add_test(NAME install.module_outside_the_tree
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/check-install ${CMAKE_BINARY_DIR}
                 ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/install-test)
