# kuota_add_module(NAME [OUTPUT_DIR dir] SOURCES ...): a plug-in module NAME.DLL whose only
# export is its entry NAME@F, that is the symbol NAME at version node F. It is built against
# the host interface (host/include) alone and linked with -z defs, so every symbol it takes
# from the host must be one the host exports.
function(kuota_add_module name)
  cmake_parse_arguments(M "" "OUTPUT_DIR" "SOURCES" ${ARGN})
  set(vs ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(WRITE ${vs} "F {\n  global: ${name};\n  local: *;\n};\n")
  add_library(${name} MODULE ${M_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/host/include)
  target_link_libraries(${name} PRIVATE kuotahost)
  target_link_options(${name} PRIVATE -Wl,--version-script=${vs} -Wl,-z,defs)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".DLL" OUTPUT_NAME ${name}
                        CXX_VISIBILITY_PRESET hidden LINK_DEPENDS ${vs})
  if(M_OUTPUT_DIR)
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${M_OUTPUT_DIR}
                          BUILD_RPATH "$ORIGIN/..")
  else()
    set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN")
  endif()
endfunction()
