# Fuzz targets. Every parser has one: Tests/fuzz/<name>.cpp defines LLVMFuzzerTestOneInput, and
# Tests/fuzz/<name>/ holds its seed corpus (keep every input that ever found a fault there).
#
# With -DPALVEX_FUZZ=ON (clang only) the whole tree is built with AddressSanitizer and
# UndefinedBehaviorSanitizer and each target links libFuzzer: `make fuzz` builds and runs them.
# In the ordinary build each target links a replay main instead, and ctest runs it over its corpus,
# so every input that once found a fault is replayed by `make test`.
option(PALVEX_FUZZ "Build the libFuzzer targets with sanitizers (clang)" OFF)
set(PALVEX_FUZZ_DIR "${CMAKE_SOURCE_DIR}/Tests/fuzz")

if(PALVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PALVEX_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  # Coverage for every library, so the fuzzer sees into the parsers it calls. clang 14's function
  # sanitizer trips over coroutine frames, hence -fno-sanitize=function.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzz_all)
endif()

# palvex_add_fuzz_target(<name> LIBS <targets…> [SOURCES <more files…>])
# Builds fuzz_<name> from Tests/fuzz/<name>.cpp (plus SOURCES), with Tests/fuzz/<name>/ as its corpus.
function(palvex_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(exe fuzz_${name})
  set(corpus "${PALVEX_FUZZ_DIR}/${name}")
  if(NOT IS_DIRECTORY "${corpus}")
    message(FATAL_ERROR "fuzz target ${name}: no corpus folder ${corpus}")
  endif()
  add_executable(${exe} "${PALVEX_FUZZ_DIR}/${name}.cpp" ${ARG_SOURCES})
  target_include_directories(${exe} PRIVATE "${PALVEX_FUZZ_DIR}")
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  if(PALVEX_FUZZ)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_all ${exe})
  else()
    target_sources(${exe} PRIVATE "${PALVEX_FUZZ_DIR}/FuzzReplay.cpp")
    add_test(NAME ${exe} COMMAND ${exe} "${corpus}")
    set_tests_properties(${exe} PROPERTIES ENVIRONMENT "${PALVEX_TEST_ENV}" TIMEOUT 120 LABELS fuzz)
  endif()
endfunction()
