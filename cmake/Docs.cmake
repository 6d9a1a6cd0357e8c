# `docs`: the API reference of the public headers, written by Doxygen to <build>/docs/html/index.html.
# Doxygen's warnings fail the target, so every public name needs its doc comment.
find_program(STRINGSET_DOXYGEN NAMES doxygen)
set(STRINGSET_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
set(_inputs ${STRINGSET_PUBLIC_HEADERS})
list(TRANSFORM _inputs PREPEND "\"")
list(TRANSFORM _inputs APPEND "\"")
list(JOIN _inputs " " STRINGSET_DOCS_INPUT)
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
if(STRINGSET_DOXYGEN)
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${STRINGSET_DOCS_DIR}
    COMMAND ${STRINGSET_DOXYGEN} ${PROJECT_BINARY_DIR}/Doxyfile
    COMMAND ${CMAKE_COMMAND} -E echo "API reference: ${STRINGSET_DOCS_DIR}/html/index.html"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Doxygen over the public headers"
    VERBATIM)
else()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} "-DMESSAGE=doxygen was not found (Debian: apt-get install -y doxygen)"
            -P ${PROJECT_SOURCE_DIR}/cmake/Fail.cmake
    VERBATIM)
endif()
