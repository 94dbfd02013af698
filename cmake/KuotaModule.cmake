# kuota_add_module(NAME [OUTPUT_DIR dir] [SOURCES] source...): a plug-in module NAME.DLL whose
# only export is its entry NAME@F, that is the symbol NAME at version node F. It is built
# against the host interface alone (the headers of kuota::kuotahost) and linked with -z defs,
# so every symbol it takes from the host must be one the host exports.
#
# The same function serves this project and a module author's own project, after
# find_package(kuota): kuota::kuotahost is then the installed host library. The module finds
# the host through the program that loads it, which has it loaded already; its run path
# ($ORIGIN, or $ORIGIN/.. with OUTPUT_DIR, a modules/ folder beside the host) serves tools
# that look at the file on its own.
function(kuota_add_module name)
  cmake_parse_arguments(M "" "OUTPUT_DIR" "SOURCES" ${ARGN})
  set(sources ${M_SOURCES} ${M_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "kuota_add_module(${name}): no sources")
  endif()
  set(vs ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(WRITE ${vs} "F {\n  global: ${name};\n  local: *;\n};\n")
  add_library(${name} MODULE ${sources})
  target_link_libraries(${name} PRIVATE kuota::kuotahost)
  target_link_options(${name} PRIVATE -Wl,--version-script=${vs} -Wl,-z,defs)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".DLL" OUTPUT_NAME ${name}
                        CXX_VISIBILITY_PRESET hidden LINK_DEPENDS ${vs})
  # The host headers need C++20.
  if(NOT DEFINED CMAKE_CXX_STANDARD OR CMAKE_CXX_STANDARD LESS 20)
    set_target_properties(${name} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON)
  endif()
  if(M_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${M_OUTPUT_DIR}
                          BUILD_RPATH "$ORIGIN/.." INSTALL_RPATH "$ORIGIN/..")
  else()
    set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  endif()
endfunction()
