set(PALVEX_TEST_ENV "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;TZ=UTC;QT_SCALE_FACTOR=1")

# Tests are Qt Test classes, one per Tests/**/tst_<name>.cpp, each a ctest entry tst_<name> run in
# a process of its own, headless with a fixed locale and time zone. The classes of one folder share
# one program, so a change in a library relinks one program per folder rather than one per test.
# A file ends with
#     PALVEX_TEST_MAIN(Class)   (or PALVEX_TEST_GUILESS_MAIN / PALVEX_TEST_APPLESS_MAIN)
# in place of QTEST_MAIN(Class) (or its variants), keeping its #include "tst_<name>.moc"; the
# macros (Tests/TestSupport/TestMain.h) come included in every file of the program, and the entry
# runs `<folder program> tst_<name> [QTest arguments]`. A file with a main() of its own (or a
# QTEST_*_MAIN) stays a program alone, tst_<name>. Which kind a file is, is read at configure
# time: after switching a file between the two, run cmake again.
#
# Per-test settings in a folder's CMakeLists: compile definitions and include directories as
# properties of the test's source file (set_property(SOURCE tst_<name>.cpp APPEND PROPERTY …));
# libraries and build dependencies on the program palvex_test_program() names; ctest properties
# on the entry tst_<name> as before; a second entry for a test runs palvex_test_command().
set(PALVEX_TEST_ENV "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;TZ=UTC;QT_SCALE_FACTOR=1")

# palvex_add_test(<name> SOURCES <files…> LIBS <targets…>)
# One Qt Test executable with its own main(), the ctest entry <name>.
function(palvex_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} palvex_testsupport Qt6::Test)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${PALVEX_TEST_ENV}" TIMEOUT 300)
  set_property(GLOBAL PROPERTY palvex_test_program_${name} ${name})
  set_property(GLOBAL PROPERTY palvex_test_command_${name} ${name})
endfunction()

# palvex_add_tests_in_dir(LIBS <targets…> [ALONE <tests…>])
# Every tst_<name>.cpp in the calling folder becomes the ctest entry tst_<name>; those that
# register (PALVEX_TEST_MAIN…) build into one program, tests_<folder under Tests/>, except the
# tests named after ALONE: each of those is a program of its own, tst_<name> (say at the call why).
function(palvex_add_tests_in_dir)
  cmake_parse_arguments(ARG "" "" "LIBS;ALONE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}/Tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(MAKE_C_IDENTIFIER "tests_${folder}" program)
  set(registered "")
  set(sources "")
  foreach(src IN LISTS tests)
    get_filename_component(name "${src}" NAME_WE)
    file(STRINGS "${src}" registration REGEX "^PALVEX_TEST_(GUILESS_|APPLESS_)?MAIN\\(")
    if(registration AND name IN_LIST ARG_ALONE)
      add_executable(${name} "${src}")
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} palvex_testsupport palvex_testmain Qt6::Test)
      target_compile_options(${name} PRIVATE -include "${CMAKE_SOURCE_DIR}/Tests/TestSupport/TestMain.h")
      set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
      add_test(NAME ${name} COMMAND ${name} ${name})
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${PALVEX_TEST_ENV}" TIMEOUT 300)
      set_property(GLOBAL PROPERTY palvex_test_program_${name} ${name})
      set_property(GLOBAL PROPERTY palvex_test_command_${name} ${name} ${name})
    elseif(registration)
      list(APPEND registered ${name})
      list(APPEND sources "${src}")
    else()
      palvex_add_test(${name} SOURCES "${src}" LIBS ${ARG_LIBS})
    endif()
  endforeach()
  if(NOT registered)
    return()
  endif()
  # AutoMoc under Ninja does not rerun when a file joins the program (a new test, or one that
  # took the project's macro), so its .moc would be missing until a clean build: drop the stamp.
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${program}_sources.txt")
  set(previous "")
  if(EXISTS "${listing}")
    file(READ "${listing}" previous)
  endif()
  if(NOT previous STREQUAL "${sources}")
    file(WRITE "${listing}" "${sources}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${program}_autogen/timestamp")
  endif()
  add_executable(${program} ${sources})
  target_link_libraries(${program} PRIVATE ${ARG_LIBS} palvex_testsupport palvex_testmain Qt6::Test)
  # The macros come with every file of the program, so a file changes by its last line alone.
  target_compile_options(${program} PRIVATE -include "${CMAKE_SOURCE_DIR}/Tests/TestSupport/TestMain.h")
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  foreach(name IN LISTS registered)
    add_test(NAME ${name} COMMAND ${program} ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${PALVEX_TEST_ENV}" TIMEOUT 300)
    set_property(GLOBAL PROPERTY palvex_test_program_${name} ${program})
    set_property(GLOBAL PROPERTY palvex_test_command_${name} ${program} ${name})
  endforeach()
endfunction()

# palvex_test_program(<variable> <test>): the executable target that holds test <test>.
function(palvex_test_program variable test)
  get_property(program GLOBAL PROPERTY palvex_test_program_${test})
  if(NOT program)
    message(FATAL_ERROR "No test ${test}")
  endif()
  set(${variable} ${program} PARENT_SCOPE)
endfunction()

# palvex_test_command(<variable> <test>): the add_test COMMAND that runs test <test>.
function(palvex_test_command variable test)
  get_property(command GLOBAL PROPERTY palvex_test_command_${test})
  if(NOT command)
    message(FATAL_ERROR "No test ${test}")
  endif()
  set(${variable} ${command} PARENT_SCOPE)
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
