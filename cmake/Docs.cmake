# `docs`: the API reference of the public headers, written by Doxygen to <build>/docs/html/index.html,
# with docs/mainpage.md as its main page. Doxygen's warnings fail the target, so every public name
# needs its doc comment; then docs/check_api_pages.py compares the declarations of the public headers
# (the ones that are installed) with Doxygen's XML output and fails when one has no page, which
# Doxygen alone lets pass for the members of an undocumented namespace.
find_program(STRINGSET_DOXYGEN NAMES doxygen)
find_package(Python3 COMPONENTS Interpreter QUIET)
set(STRINGSET_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
# StringSet.hpp first, so that the namespace's page lists the set's own operations before the others.
set(_headers ${STRINGSET_PUBLIC_HEADERS})
list(REMOVE_ITEM _headers ${PROJECT_SOURCE_DIR}/stringset/StringSet.hpp)
set(_inputs ${PROJECT_SOURCE_DIR}/docs/mainpage.md ${PROJECT_SOURCE_DIR}/stringset/StringSet.hpp ${_headers})
list(TRANSFORM _inputs PREPEND "\"")
list(TRANSFORM _inputs APPEND "\"")
list(JOIN _inputs " " STRINGSET_DOCS_INPUT)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
if(STRINGSET_DOXYGEN)
  if(Python3_Interpreter_FOUND)
    set(_check COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/check_api_pages.py ${STRINGSET_DOCS_DIR}
                       ${STRINGSET_PUBLIC_HEADERS})
  else()
    set(_check COMMAND ${CMAKE_COMMAND} -E echo "python3 was not found: the check that every declaration has a page did not run")
  endif()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${STRINGSET_DOCS_DIR}
    COMMAND ${STRINGSET_DOXYGEN} ${PROJECT_BINARY_DIR}/Doxyfile
    ${_check}
    COMMAND ${CMAKE_COMMAND} -E echo "API reference: ${STRINGSET_DOCS_DIR}/html/index.html"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Doxygen over the public headers"
    VERBATIM)
  if(STRINGSET_BUILD_TESTS AND Python3_Interpreter_FOUND)
    # The check itself, on small headers with one fault each.
    add_test(NAME docs.check_api_pages
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/test_check_api_pages.py ${STRINGSET_DOXYGEN}
              ${PROJECT_BINARY_DIR}/Doxyfile)
    set_tests_properties(docs.check_api_pages PROPERTIES TIMEOUT 120)
  endif()
else()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} "-DMESSAGE=doxygen was not found (Debian: apt-get install -y doxygen)"
            -P ${PROJECT_SOURCE_DIR}/cmake/Fail.cmake
    VERBATIM)
endif()
