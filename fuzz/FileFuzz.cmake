# The fuzz target for set files (FileFuzz.cpp).
#
# stringset-file-fuzz: the libFuzzer binary (clang only, STRINGSET_BUILD_FUZZ).
# stringset-file-fuzz-replay: the same target with its own main, run by CTest over file-corpus/.
# Both link the library's internal copy: the target reseals images with its internal checksum.
function(stringset_file_fuzz_program target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE stringset_internal stringset_warnings)
endfunction()

if(STRINGSET_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(stringset-file-fuzz FileFuzz.cpp)
  target_compile_definitions(stringset-file-fuzz PRIVATE STRINGSET_LIBFUZZER)
  target_link_options(stringset-file-fuzz PRIVATE -fsanitize=fuzzer)
  stringset_file_fuzz_program(stringset-file-fuzz)
endif()

if(STRINGSET_BUILD_TESTS)
  add_executable(stringset-file-fuzz-replay FileFuzz.cpp)
  stringset_file_fuzz_program(stringset-file-fuzz-replay)
  add_test(NAME FileFuzzCorpusReplay COMMAND stringset-file-fuzz-replay ${CMAKE_CURRENT_SOURCE_DIR}/file-corpus)
endif()
