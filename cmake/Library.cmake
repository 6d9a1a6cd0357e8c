# How the library's targets are made: stringset/CMakeLists.txt names the sources, these functions give
# every library built from them the same usage requirements and properties.

# The public headers: every header directly in stringset/ (those in stringset/detail/ are internal),
# and the generated Version.hpp. They are installed, documented and checked for their exports.
file(GLOB STRINGSET_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/stringset/*.hpp)
configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.hpp.in ${PROJECT_BINARY_DIR}/include/stringset/Version.hpp @ONLY)
list(APPEND STRINGSET_PUBLIC_HEADERS ${PROJECT_BINARY_DIR}/include/stringset/Version.hpp)

# stringset_library(TARGET): the usage requirements and properties of a library built from the
# library's sources, static or shared.
function(stringset_library target)
  # The language level as a usage requirement: a consumer gets at least C++20, and a higher level it
  # asks for itself stays.
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:stringset_warnings>)
  # Hidden by default: a shared library exports what stringset/Export.hpp marks, and no more.
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME stringset
    EXPORT_NAME stringset
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  # The checks of internal steps' preconditions, for the library's own sources alone.
  if(STRINGSET_ASSERTS)
    target_compile_definitions(${target} PRIVATE STRINGSET_ASSERTS)
  endif()
endfunction()

# stringset_library_copies(): after the library target `stringset` is complete, the copies of it
# built from the same sources:
# - stringset_static, a static copy of a shared build, and stringset_shared, a shared copy of a static
#   build, for STRINGSET_BUILD_STATIC_AND_SHARED (installed next to the library);
# - the static copy also for the tests of a shared build, which call internal functions that the
#   shared library hides; `stringset_internal` names whichever static library there is, for them;
# - stringset_checked, for the tests when STRINGSET_ASSERTS is off: a static copy with the asserts,
#   which `stringset_internal` then names, so that the tests check the internal steps' preconditions
#   whatever the libraries that the build installs do;
# - stringset_exports_probe (STRINGSET_EXPORTS_PROBE, for the consumer tests): the sources compiled
#   with every declaration of the public headers visible, so that a check can list the public
#   functions that the shared library fails to export.
function(stringset_library_copies)
  get_target_property(dir stringset SOURCE_DIR)
  get_target_property(sources stringset SOURCES)
  list(TRANSFORM sources PREPEND ${dir}/)
  get_target_property(kind stringset TYPE)
  add_library(stringset_internal INTERFACE)
  if(STRINGSET_BUILD_TESTS AND NOT STRINGSET_ASSERTS)
    add_library(stringset_checked STATIC EXCLUDE_FROM_ALL ${sources})
    stringset_library(stringset_checked)
    set_target_properties(stringset_checked PROPERTIES OUTPUT_NAME stringset_checked)
    target_compile_definitions(stringset_checked PRIVATE STRINGSET_ASSERTS)
  endif()
  if(kind STREQUAL "SHARED_LIBRARY")
    if(STRINGSET_BUILD_STATIC_AND_SHARED OR (STRINGSET_BUILD_TESTS AND NOT TARGET stringset_checked))
      add_library(stringset_static STATIC ${sources})
      stringset_library(stringset_static)
    endif()
  elseif(STRINGSET_BUILD_STATIC_AND_SHARED)
    add_library(stringset_shared SHARED ${sources})
    stringset_library(stringset_shared)
  endif()
  if(TARGET stringset_checked)
    target_link_libraries(stringset_internal INTERFACE stringset_checked)
  elseif(NOT kind STREQUAL "SHARED_LIBRARY")
    target_link_libraries(stringset_internal INTERFACE stringset)
  elseif(TARGET stringset_static)
    target_link_libraries(stringset_internal INTERFACE stringset_static)
  endif()

  if(STRINGSET_EXPORTS_PROBE)
    set(probe ${PROJECT_BINARY_DIR}/exports-probe/probe.hpp)
    set(text "// Every declaration of the public headers visible: included before each source.\n")
    string(APPEND text "#pragma GCC visibility push(default)\n")
    foreach(header IN LISTS STRINGSET_PUBLIC_HEADERS)
      string(APPEND text "#include \"${header}\"\n")
    endforeach()
    string(APPEND text "#pragma GCC visibility pop\n")
    file(GENERATE OUTPUT ${probe} CONTENT "${text}")
    add_library(stringset_exports_probe STATIC EXCLUDE_FROM_ALL ${sources})
    stringset_library(stringset_exports_probe)
    set_target_properties(stringset_exports_probe PROPERTIES OUTPUT_NAME stringset_exports_probe)
    target_compile_options(stringset_exports_probe PRIVATE -include ${probe})
  endif()
endfunction()
