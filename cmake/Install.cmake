# Install rules: the headers, the library (static, shared, or both), the CMake package and the
# pkg-config file.
#
# Each rule names its component, after the Debian packages that cmake/Package.cmake makes of them:
# stringset_runtime, the shared library itself (libstringset.so.MAJOR and the file it names), and
# stringset_dev, everything a program is built with (the headers, the static library, the
# libstringset.so link, the CMake and pkg-config files). tools/ installs the stringset_tools
# component. A plain `cmake --install` installs all of them.
#
# The CMake package keeps each kind of library in a file of its own, stringset-static-targets.cmake
# and stringset-shared-targets.cmake, both defining stringset::stringset; stringsetConfig.cmake loads
# one of them (see cmake/stringsetConfig.cmake.in for the choice). So a static and a shared build
# installed into one prefix, or one build with STRINGSET_BUILD_STATIC_AND_SHARED, give a package
# with both kinds.
include(CMakePackageConfigHelpers)

set(STRINGSET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/stringset)

set(_installed stringset)
if(STRINGSET_BUILD_STATIC_AND_SHARED)
  if(TARGET stringset_static)
    list(APPEND _installed stringset_static)
  else()
    list(APPEND _installed stringset_shared)
  endif()
endif()
foreach(target IN LISTS _installed)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "SHARED_LIBRARY")
    set(_kind shared)
  else()
    set(_kind static)
  endif()
  install(TARGETS ${target} EXPORT stringset-${_kind}-targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT stringset_dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT stringset_runtime NAMELINK_COMPONENT stringset_dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT stringset_runtime
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT stringset-${_kind}-targets NAMESPACE stringset:: DESTINATION ${STRINGSET_CMAKE_DIR}
    COMPONENT stringset_dev)
endforeach()

install(FILES ${STRINGSET_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/stringset COMPONENT stringset_dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/stringsetConfig.cmake.in
  ${PROJECT_BINARY_DIR}/stringsetConfig.cmake
  INSTALL_DESTINATION ${STRINGSET_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/stringsetConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/stringsetConfig.cmake ${PROJECT_BINARY_DIR}/stringsetConfigVersion.cmake
  DESTINATION ${STRINGSET_CMAKE_DIR} COMPONENT stringset_dev)

# The .pc file finds the prefix from its own place, so the package can be moved or staged. It names
# no -std= flag: that is the program's to choose (C++20 or later; see the file's cxxstd variable).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(STRINGSET_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(STRINGSET_PC_PREFIX "\${pcfiledir}/${_up}")
endif()
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(STRINGSET_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(STRINGSET_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/stringset.pc.in ${PROJECT_BINARY_DIR}/stringset.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/stringset.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT stringset_dev)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT stringset_dev)
