# Installation: the library (shared, or static with PSREADER_SHARED=OFF),
# its one header, the psreader tool with its man page and bash completion, a
# pkg-config file and a CMake package, so that both of these work against an
# installed copy:
#     cc player.c $(pkg-config --cflags --libs psreader) -o player
#     find_package(psreader) ... target_link_libraries(app PRIVATE psreader::psreader)
#
# Everything installed belongs to one of three components, which are the
# three Debian packages (cmake/packaging.cmake): "runtime" (the shared
# library and its SONAME link: libpsreader1), "development" (the header,
# the unversioned link, the static library, the pkg-config file and the CMake
# package: libpsreader-dev) and "tool" (psreader, its man page and its
# completion). Each package also holds the copyright file and the changelog
# in its own doc directory.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(PSREADER_SHARED)
  set(PSREADER_INSTALLED_LIBRARY psreader)
  set(PSREADER_PC_LIBS "")
  set(PSREADER_PC_LIBS_PRIVATE "-pthread")
else()
  # The same objects as the shared library, as an archive named
  # libpsreader.a. Its users also link the C++ runtime and threads.
  add_library(psreader_static STATIC $<TARGET_OBJECTS:psreader_objects>)
  set_target_properties(psreader_static PROPERTIES OUTPUT_NAME psreader)
  target_include_directories(psreader_static PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(psreader_static PUBLIC Threads::Threads)
  # A C program linking the archive links with the C driver, which does not
  # bring the C++ runtime along by itself.
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_libraries(psreader_static INTERFACE stdc++ m)
  endif()
  set(PSREADER_INSTALLED_LIBRARY psreader_static)
  set(PSREADER_PC_LIBS "-lstdc++ -lm -pthread")
  set(PSREADER_PC_LIBS_PRIVATE "")
endif()
set_target_properties(${PSREADER_INSTALLED_LIBRARY} PROPERTIES EXPORT_NAME psreader)

install(TARGETS ${PSREADER_INSTALLED_LIBRARY} EXPORT psreaderTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/psreader.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The changelog and the man page carry the configure date (or the one
# SOURCE_DATE_EPOCH gives, for a reproducible build).
string(TIMESTAMP PSREADER_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP PSREADER_MAN_DATE "%Y-%m-%d" UTC)
set(PSREADER_SONAME libpsreader.so.${PSREADER_SOVERSION})
set(PSREADER_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
configure_file(${PSREADER_PACKAGING_DIR}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog @ONLY)
set(PSREADER_GENERATED_DOCS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog VERBATIM)

if(TARGET psreader_cli)
  install(TARGETS psreader_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  # The man page is written from the tool's --help once the tool is built.
  set(PSREADER_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/packaging/psreader.1)
  add_custom_command(OUTPUT ${PSREADER_MAN_PAGE}.gz
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:psreader_cli> -DVERSION=${PROJECT_VERSION}
      -DDATE=${PSREADER_MAN_DATE} -DOUT=${PSREADER_MAN_PAGE} -P ${CMAKE_CURRENT_LIST_DIR}/make_man_page.cmake
    COMMAND gzip -9nf ${PSREADER_MAN_PAGE}
    DEPENDS psreader_cli ${CMAKE_CURRENT_LIST_DIR}/make_man_page.cmake VERBATIM)
  list(APPEND PSREADER_GENERATED_DOCS ${PSREADER_MAN_PAGE}.gz)
  install(FILES ${PSREADER_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
  install(FILES ${PSREADER_PACKAGING_DIR}/psreader.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME psreader COMPONENT tool)
endif()
add_custom_target(psreader_docs ALL DEPENDS ${PSREADER_GENERATED_DOCS})

# The doc directory of each component's package: /usr/share/doc/PACKAGE.
set(PSREADER_PACKAGE_runtime libpsreader${PSREADER_SOVERSION})
set(PSREADER_PACKAGE_development libpsreader-dev)
set(PSREADER_PACKAGE_tool psreader)
set(PSREADER_COMPONENTS runtime development)
if(TARGET psreader_cli)
  list(APPEND PSREADER_COMPONENTS tool)
endif()
foreach(component ${PSREADER_COMPONENTS})
  install(FILES ${PSREADER_PACKAGING_DIR}/copyright ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PSREADER_PACKAGE_${component}} COMPONENT ${component})
endforeach()

set(PSREADER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/psreader)
install(EXPORT psreaderTargets NAMESPACE psreader:: DESTINATION ${PSREADER_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/psreaderConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/psreaderConfig.cmake
  INSTALL_DESTINATION ${PSREADER_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/psreaderConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/psreaderConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/psreaderConfigVersion.cmake
  DESTINATION ${PSREADER_CMAKE_DIR} COMPONENT development)

# The .pc file finds the prefix from its own place, so an install moved with
# `cmake --install --prefix` (or copied elsewhere) still describes itself.
file(RELATIVE_PATH PSREADER_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" PSREADER_PC_TO_PREFIX "${PSREADER_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/psreader.pc.in ${CMAKE_CURRENT_BINARY_DIR}/psreader.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/psreader.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
