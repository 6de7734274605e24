# Installation: the library (shared, or static with PSREADER_SHARED=OFF),
# its one header, the psreader tool, a pkg-config file and a CMake package,
# so that both of these work against an installed copy:
#     cc player.c $(pkg-config --cflags --libs psreader)
#     find_package(psreader) ... target_link_libraries(app PRIVATE psreader::psreader)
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
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/include/psreader.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET psreader_cli)
  install(TARGETS psreader_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(PSREADER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/psreader)
install(EXPORT psreaderTargets NAMESPACE psreader:: DESTINATION ${PSREADER_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/psreaderConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/psreaderConfig.cmake
  INSTALL_DESTINATION ${PSREADER_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/psreaderConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/psreaderConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/psreaderConfigVersion.cmake
  DESTINATION ${PSREADER_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so an install moved with
# `cmake --install --prefix` (or copied elsewhere) still describes itself.
file(RELATIVE_PATH PSREADER_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
string(REGEX REPLACE "/$" "" PSREADER_PC_TO_PREFIX "${PSREADER_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/psreader.pc.in ${CMAKE_CURRENT_BINARY_DIR}/psreader.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/psreader.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
