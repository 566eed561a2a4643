# Installation: the library with its SONAME links, the public headers, the
# platform stand-ins it links against until a host ships its own, a CMake
# package (find_package(subout CONFIG) -> subout::subout) and subout.pc.
# Components: Runtime (the library), Development (headers, links, packages),
# Standins (libplayer_utils.so, libboundedmem.so and their CMake targets),
# Documentation (the guide, the trace format, the example consumer and, when
# built, the HTML reference).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SUBOUT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/subout)

# Installed, the stand-ins declare their functions through subout_platform.h.
foreach(standin player_utils boundedmem)
  set_target_properties(${standin} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
    "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include;${CMAKE_CURRENT_SOURCE_DIR}/src/platform>$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
endforeach()

# Installed, the library finds the stand-ins beside itself (link and run time).
set_target_properties(subout PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS subout
  EXPORT subout-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Runtime
    NAMELINK_COMPONENT Development)
# The stand-ins libsubout links against; a host replaces these files with its own
# libraries of the same names, or installs without this component. Their targets
# live in an export set of their own, which the package loads only if present.
install(TARGETS player_utils boundedmem
  EXPORT subout-standins-targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT Standins)
install(FILES include/subout.h include/subout_platform.h ${SUBOUT_VERSION_HEADER}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development)

install(EXPORT subout-targets
  NAMESPACE subout::
  DESTINATION ${SUBOUT_CMAKE_DIR}
  COMPONENT Development)
install(EXPORT subout-standins-targets
  NAMESPACE subout::
  DESTINATION ${SUBOUT_CMAKE_DIR}
  COMPONENT Standins)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/subout-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/subout-config.cmake
  INSTALL_DESTINATION ${SUBOUT_CMAKE_DIR})
# One binary interface per major version: the SONAME changes with it.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/subout-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/subout-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/subout-config-version.cmake
  DESTINATION ${SUBOUT_CMAKE_DIR}
  COMPONENT Development)

# pkg-config: paths relative to the .pc file, so a relocated tree still works.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(SUBOUT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(SUBOUT_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(SUBOUT_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH pc_to_prefix /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(SUBOUT_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(SUBOUT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(SUBOUT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/subout.pc.in ${CMAKE_CURRENT_BINARY_DIR}/subout.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/subout.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)

# The integration guide, the trace format of the reference player, the
# example consumer and the example player (their sources and build files):
# share/doc/subout/.
install(FILES docs/integration.md docs/trace.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT Documentation)
install(DIRECTORY examples/consumer examples/player
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  COMPONENT Documentation)

# The API reference, when built (-DSUBOUT_BUILD_DOCS=ON): share/doc/subout/html.
if(SUBOUT_BUILD_DOCS)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html/
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/html
    COMPONENT Documentation)
endif()
