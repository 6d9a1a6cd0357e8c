# `make package` (cpack in the build folder): the Debian package libstringset-dev_<version>_<arch>.deb
# with everything the install rules put in place: the headers, the libraries, the CMake and
# pkg-config files, the LICENSE, and any command-line tool. A package holds the static and the
# shared library both when the build has STRINGSET_BUILD_STATIC_AND_SHARED on (the Makefile's
# `package` target sets it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libstringset-dev)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the stringset authors")
set(CPACK_PACKAGE_CONTACT "the stringset authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "C++20 library: an immutable, persistent set of byte strings")
set(CPACK_PACKAGE_DESCRIPTION
  "stringset's StringSet is an immutable set of byte strings held as a compressed radix trie; adding or removing a key gives a new set that shares every unchanged node with the old one. This package holds the headers, the static and shared libraries, and the CMake and pkg-config files. MIT license.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME libstringset-dev)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the stringset authors")
# The shared library needs the C and C++ runtimes that it was linked against; dpkg-shlibdeps
# (Debian: dpkg-dev) finds their versions.
find_program(STRINGSET_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(STRINGSET_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
include(CPack)
