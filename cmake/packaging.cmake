# Packages: `cmake --build BUILD --target package` makes three Debian
# packages, one per install component (cmake/install.cmake), and a tarball
# of everything:
#   libpsreader1     the shared library, under /usr/lib/<multiarch> with its
#                    SONAME link (libpsreader.so.1)
#   libpsreader-dev  the header, libpsreader.so, the pkg-config file and the
#                    CMake package
#   psreader         the tool, its man page and its bash completion
# The packages are for the /usr prefix: configure the tree with
# -DCMAKE_INSTALL_PREFIX=/usr (which puts the library in the multiarch
# directory and leaves the tool without a run path); cpack refuses a tree
# configured for another prefix. Version and maintainer come from the top
# of CMakeLists.txt.
set(CPACK_PACKAGE_NAME psreader)
set(CPACK_PACKAGE_VENDOR "psreader")
set(CPACK_PACKAGE_CONTACT "${PSREADER_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY psreader)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
set(PSREADER_CPACK_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake)

# One package per component for the .deb; the tarball holds them all.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL ${PSREADER_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package's description: its synopsis, then what psreader is, then
# what the package holds (CPack indents the lines and marks the paragraph
# break as Debian's control files want).
set(PSREADER_ABOUT "psreader reads MPEG-1 and MPEG-2 program streams (.mpg, .vob, VCD, SVCD
and DVD files) through file operations its caller supplies: it
demultiplexes one MPEG audio and one MPEG video stream on a worker
thread, indexes every sample with its time, and delivers samples by
index and by time, key frames and seeks.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${PSREADER_PACKAGE_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "MPEG-1/MPEG-2 program stream reader - shared library
${PSREADER_ABOUT}

This package holds the shared library.")
# The shlibs file tells packages built against the library which version
# to depend on; the trigger has ldconfig update its cache.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PSREADER_PACKAGING_DIR}/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libpsreader-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${PSREADER_PACKAGE_runtime} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "MPEG-1/MPEG-2 program stream reader - development files
${PSREADER_ABOUT}

This package holds the C header, the pkg-config file and the CMake
package for building programs against the library.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME psreader)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION video)
set(CPACK_COMPONENT_TOOL_DESCRIPTION "MPEG-1/MPEG-2 program stream reader - command-line tool
${PSREADER_ABOUT}

This package holds the psreader tool, which shows what the library
makes of a file (tracks, parameters, samples, seeks) and writes its
elementary streams and preview pictures.")

# Run-time dependencies come from the binaries when dpkg-shlibdeps is there
# (dpkg-dev): for the tool, which links libpsreader.so.1 of the runtime
# package, the library's own build directory is where it is found.
find_program(PSREADER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PSREADER_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${PSREADER_PACKAGE_runtime} (= ${PROJECT_VERSION})")
else()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${PSREADER_PACKAGE_runtime} (= ${PROJECT_VERSION}), libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
