# Packages: `cmake --build BUILD --target package` makes a Debian package and
# a tarball of what `cmake --install` installs (the library, its header, the
# tool, the pkg-config file and the CMake package), both for the /usr prefix.
set(CPACK_PACKAGE_NAME psreader)
set(CPACK_PACKAGE_VENDOR "psreader")
set(CPACK_PACKAGE_CONTACT "psreader developers <psreader@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MPEG-1/MPEG-2 program stream reader with a C interface")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY psreader)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The library's and the tool's run-time dependencies come from the binaries
# themselves when dpkg-shlibdeps is there (dpkg-dev); otherwise the C and
# C++ runtimes, which is all the library needs.
find_program(PSREADER_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PSREADER_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
