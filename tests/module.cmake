# PROBE.DLL, the test salary module of the scenario files, beside the example salary modules
# in bin/modules/.
kuota_add_module(PROBE OUTPUT_DIR ${KUOTA_MODULE_DIR}
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/probe/probe.cpp)
# The scenario runner is declared in another file of this folder; make it wait for PROBE and
# the modules the scenarios call, whichever file comes first.
cmake_language(DEFER CALL add_dependencies scenario_tests PROBE PROMEDIO KUOTA)
