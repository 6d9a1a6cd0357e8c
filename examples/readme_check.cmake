# Checks that the README shows the tour as it is: the code block after the marker
# "<!-- tour:source -->" must be the file SOURCE, and the block after "<!-- tour:output -->" the
# file OUTPUT, byte for byte.
#   cmake -DREADME=<README.md> -DSOURCE=<tour.cpp> -DOUTPUT=<tour.expected> -P readme_check.cmake
file(READ ${README} readme)

# fenced_block(<marker> <var>): the text of the first fenced block after <marker>, without its fences.
function(fenced_block marker var)
  string(FIND "${readme}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${README} has no marker ${marker}")
  endif()
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "```" open)
  if(open EQUAL -1)
    message(FATAL_ERROR "${README}: no code block after ${marker}")
  endif()
  string(SUBSTRING "${rest}" ${open} -1 rest)
  string(FIND "${rest}" "\n" eol)
  math(EXPR body "${eol} + 1")
  string(SUBSTRING "${rest}" ${body} -1 rest)
  string(FIND "${rest}" "```" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "${README}: the code block after ${marker} is not closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${close} text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

foreach(pair IN ITEMS "source|${SOURCE}" "output|${OUTPUT}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 file)
  fenced_block("<!-- tour:${name} -->" shown)
  file(READ ${file} actual)
  if(NOT shown STREQUAL actual)
    message(FATAL_ERROR "The README's tour ${name} differs from ${file}; paste the file into the README again.\n"
                        "README shows:\n${shown}\n${file} holds:\n${actual}")
  endif()
endforeach()
