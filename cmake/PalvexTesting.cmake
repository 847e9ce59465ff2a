set(PALVEX_TEST_ENV "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;TZ=UTC;QT_SCALE_FACTOR=1")

# palvex_add_test(<name> SOURCES <files…> LIBS <targets…>)
# One Qt Test executable, run headless with a fixed locale and time zone.
function(palvex_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} palvex_testsupport Qt6::Test)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${PALVEX_TEST_ENV}" TIMEOUT 300)
endfunction()

# palvex_add_tests_in_dir(LIBS <targets…>)
# Every tst_<name>.cpp in the calling folder becomes the test executable tst_<name>.
function(palvex_add_tests_in_dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
  foreach(src IN LISTS tests)
    get_filename_component(name "${src}" NAME_WE)
    palvex_add_test(${name} SOURCES "${src}" LIBS ${ARG_LIBS})
  endforeach()
endfunction()

# palvex_quiet_gcc_warning(<warning> <target or source file…>)
# Silences one GCC warning for those targets or files alone (sources: in the calling folder), for
# a false positive GCC 12 reports inside inlined Qt or standard library code. Say at the call why.
function(palvex_quiet_gcc_warning warning)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  foreach(item IN LISTS ARGN)
    if(TARGET ${item})
      target_compile_options(${item} PRIVATE -Wno-${warning})
    else()
      set_property(SOURCE ${item} APPEND PROPERTY COMPILE_OPTIONS -Wno-${warning})
    endif()
  endforeach()
endfunction()
