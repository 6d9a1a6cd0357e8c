# `make package` (cpack in a build configured as the Makefile's `package` target does): the Debian
# packages, split as Debian splits a library, one component of the install rules each:
#
#   libstringset0      stringset_runtime   the shared library, libstringset.so.MAJOR (its SONAME)
#   libstringset-dev   stringset_dev       the headers, the static library, the libstringset.so link,
#                                          the CMake and pkg-config files; depends on libstringset0 of
#                                          the same version
#   stringset-tools    stringset_tools     /usr/bin/stringset and its manual page
#
# each with its machine-readable copyright file in /usr/share/doc/<package>/. The packages want a
# build with CMAKE_INSTALL_PREFIX=/usr, where GNUInstallDirs gives Debian's multiarch library folder
# (lib/<triplet>); cpack refuses to make them from any other build. The Makefile's build is Release
# (-O3, NDEBUG) without STRINGSET_ASSERTS, shared (so that the tool uses libstringset0) with the static
# library beside it, and CPACK_STRIP_FILES strips the shared library and the tool.
set(STRINGSET_DEB_PACKAGES libstringset${PROJECT_VERSION_MAJOR} libstringset-dev)
set(_components stringset_runtime stringset_dev)
if(TARGET stringset-tool)
  list(APPEND STRINGSET_DEB_PACKAGES stringset-tools)
  list(APPEND _components stringset_tools)
endif()

# The copyright file, from LICENSE: its copyright line, and its text as a License paragraph.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
if(NOT _license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) ...' followed by the license's text")
endif()
set(STRINGSET_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" _text)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" _text "${_text}")
string(REPLACE "\n" "\n " _text "${_text}")
set(STRINGSET_LICENSE_TEXT " ${_text}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
foreach(_package _component IN ZIP_LISTS STRINGSET_DEB_PACKAGES _components)
  # Only in the packages: a plain install has LICENSE in its doc folder.
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}
    COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

# cpack runs this file before it makes the packages.
set(STRINGSET_PACKAGE_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/PackageCheck.cmake.in ${PROJECT_BINARY_DIR}/PackageCheck.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/PackageCheck.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stringset)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the stringset authors")
set(CPACK_PACKAGE_CONTACT "the stringset authors")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the stringset authors")

# Each package's description: its own synopsis line, then what stringset is and what it holds. The
# common summary is empty, so that cpack puts none in front of the synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(_about [[
stringset's StringSet is an immutable set of byte strings held as a compressed
radix trie: adding or removing a key gives a new set that shares every
unchanged node with the old one. Sets can be saved as compact file images and
queried in place from a memory-mapped file.]])

set(CPACK_DEBIAN_STRINGSET_RUNTIME_PACKAGE_NAME libstringset${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_STRINGSET_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_STRINGSET_RUNTIME_DESCRIPTION
  "immutable, persistent sets of byte strings for C++ (shared library)\n${_about}\n\nThis package holds the shared library.")

set(CPACK_DEBIAN_STRINGSET_DEV_PACKAGE_NAME libstringset-dev)
set(CPACK_DEBIAN_STRINGSET_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_STRINGSET_DEV_PACKAGE_DEPENDS "libstringset${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_STRINGSET_DEV_DESCRIPTION
  "immutable, persistent sets of byte strings for C++ (development files)\n${_about}\n\nThis package holds the C++20 headers, the static library and the CMake and\npkg-config files.")

set(CPACK_DEBIAN_STRINGSET_TOOLS_PACKAGE_NAME stringset-tools)
set(CPACK_DEBIAN_STRINGSET_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_STRINGSET_TOOLS_PACKAGE_DEPENDS "libstringset${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
# Up to 0.1.0, one package, libstringset-dev, held the tool too: this one takes /usr/bin/stringset
# over from it.
set(CPACK_DEBIAN_STRINGSET_TOOLS_PACKAGE_REPLACES "libstringset-dev (<< 0.2.0)")
set(CPACK_DEBIAN_STRINGSET_TOOLS_PACKAGE_BREAKS "libstringset-dev (<< 0.2.0)")
set(CPACK_DEBIAN_STRINGSET_TOOLS_DESCRIPTION
  "immutable, persistent sets of byte strings (command-line tool)\n${_about}\n\nThis package holds the stringset tool, which builds set files from word lists\nand queries them from the shell.")

# The shlibs file tells dpkg-shlibdeps which package a program linked with libstringset.so.MAJOR needs:
# libstringset0, at least the version it was built against.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader's cache is brought up to date through dpkg's ldconfig trigger (cpack's postinst and postrm
# call ldconfig besides).
set(CPACK_DEBIAN_STRINGSET_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)

# The library and the tool need the C and C++ runtimes that they were linked against; dpkg-shlibdeps
# (Debian: dpkg-dev) finds the packages and their versions.
find_program(STRINGSET_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(STRINGSET_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libstringset.so.MAJOR, which the tool needs, is in the build and in no installed package.
  get_target_property(_built stringset BINARY_DIR)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_built})
else()
  set(CPACK_DEBIAN_STRINGSET_RUNTIME_PACKAGE_DEPENDS "libc6, libstdc++6")
  string(APPEND CPACK_DEBIAN_STRINGSET_TOOLS_PACKAGE_DEPENDS ", libc6, libstdc++6")
endif()
include(CPack)
