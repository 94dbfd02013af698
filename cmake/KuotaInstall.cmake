# What `cmake --install` puts under the prefix, the manual page, and the Debian package
# (`cpack -G DEB`, installed under /usr).
#
#   bin/kuota                 a link to lib/kuota/kuota
#   lib/kuota/                the program's folder, laid out as bin/ of the build tree: kuota,
#                             KUOTA.DLL, libkuotahost.so, and modules/ with the example salary
#                             modules (kuota's default module folder)
#   include/kuota/            the host interface, for module authors
#   lib/cmake/kuota/          the CMake package: kuota::kuotahost and kuota_add_module()
#   share/man/man1/kuota.1    the manual page, when help2man is there
#
# kuota finds KUOTA.DLL and modules/ beside the file it runs from (the link resolved), and
# every binary finds libkuotahost.so through a run path relative to itself ($ORIGIN), so an
# installed tree works wherever it is put or copied.

set(KUOTA_INSTALL_PKGDIR ${CMAKE_INSTALL_LIBDIR}/kuota)
set(KUOTA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/kuota)

get_property(example_modules GLOBAL PROPERTY KUOTA_EXAMPLE_MODULES)
install(TARGETS kuota KUOTA kuotahost EXPORT kuotaTargets
        RUNTIME DESTINATION ${KUOTA_INSTALL_PKGDIR}
        LIBRARY DESTINATION ${KUOTA_INSTALL_PKGDIR})
install(TARGETS ${example_modules} LIBRARY DESTINATION ${KUOTA_INSTALL_PKGDIR}/modules)

file(RELATIVE_PATH kuota_link /${CMAKE_INSTALL_BINDIR} /${KUOTA_INSTALL_PKGDIR}/kuota)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-link)
file(CREATE_LINK ${kuota_link} ${CMAKE_BINARY_DIR}/install-link/kuota SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install-link/kuota DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/kuota
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CMake package: find_package(kuota) gives kuota::kuotahost, kuota_add_module() and
# kuota_PROGRAM / kuota_MODULE_DIR (the installed kuota and its default module folder).
include(CMakePackageConfigHelpers)
install(EXPORT kuotaTargets NAMESPACE kuota:: DESTINATION ${KUOTA_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kuotaConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/kuotaConfig.cmake
                              INSTALL_DESTINATION ${KUOTA_INSTALL_CMAKEDIR}
                              PATH_VARS KUOTA_INSTALL_PKGDIR)
# Before 1.0 a minor version may change what a module sees.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kuotaConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kuotaConfig.cmake ${CMAKE_BINARY_DIR}/kuotaConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/KuotaModule.cmake
        DESTINATION ${KUOTA_INSTALL_CMAKEDIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual page, made by help2man from the program's own --help, --version and the help of
# each command, so that it says what the program says.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man ${CMAKE_BINARY_DIR}/kuota.1)
  add_custom_command(OUTPUT ${man}
                     COMMAND ${CMAKE_COMMAND} -DKUOTA=$<TARGET_FILE:kuota> -DHELP2MAN=${HELP2MAN}
                             -DOUT=${man}
                             "-DNAME=loan installment module, its payroll host and payroll runs"
                             -P ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
                     DEPENDS kuota ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
                     COMMENT "Writing the manual page kuota.1")
  add_custom_target(manpage ALL DEPENDS ${man})
  install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "help2man not found: no manual page (tools/install-deps installs it)")
endif()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kuota)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "kuota maintainers" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "KUOTA.DLL works out, for one employee loan in one payroll period, the interest and the\n\
installment to deduct. The package holds the module, the stand-in payroll host that loads it\n\
(libkuotahost.so), the example salary modules, the kuota command (kuota call, init, run,\n\
check, void) and what a module author needs: the host headers and a CMake package.")
# Dependencies from the libraries the binaries use; libkuotahost.so is the package's own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${KUOTA_BIN_DIR})
include(CPack)
