# The project's own libraries. In a development build the tests' libraries are shared, so a change
# to one source file relinks one library instead of every test that uses it. What is installed is
# static in every build: the daemon runs a sealed copy of the core and of itself, and a shared
# library in a user-writable tree would open that seal; the bundle's application links the static
# forms too, so that the client digest the daemon pins covers the application's code, not a
# launcher. Each library is compiled once and linked twice, shared for the tests and static for
# the bundle's programs. A release build (PALVEX_SHORT_VERSION set) and the fuzz build (sanitizers,
# libFuzzer) are static throughout.
if(PALVEX_SHORT_VERSION OR PALVEX_FUZZ)
  set(palvex_shared_default OFF)
else()
  set(palvex_shared_default ON)
endif()
option(PALVEX_SHARED_LIBS "The application's and the tests' own libraries as shared libraries" ${palvex_shared_default})

if(PALVEX_SHARED_LIBS)
  # The tests find them in the bundle's lib/, which `cmake --install` leaves out: every run path
  # is relative to the file ($ORIGIN).
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${PALVEX_BUNDLE_DIR}/lib")
  set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
  # A program relinks when its own objects change, not each time a library it loads is rebuilt:
  # the dynamic linker binds by name at start. A symbol removed without a header change then
  # shows only in a clean build (as CI's), where every program links again.
  set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
endif()

# palvex_add_library(<target> [STATIC | SEALED] [LIBS <targets…>])
# One library per source folder, made of every .cpp/.h in it (subfolders included): shared in a
# development build, else static; <target>_static is its static form, built from the same
# objects, for the installed programs (the daemon, the bundle's application). STATIC: static in
# every build (the daemon's alone). SEALED marks a library the daemon links too; every library has
# its static form, so it changes nothing. Without PALVEX_SHARED_LIBS <target>_static is <target>.
function(palvex_add_library target)
  cmake_parse_arguments(ARG "STATIC;SEALED" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  set(includes "${CMAKE_SOURCE_DIR}/Sources" "${CMAKE_SOURCE_DIR}/Sources/PalvexApp")
  if(NOT srcs)
    add_library(${target} INTERFACE) # a folder that has no sources yet
    target_include_directories(${target} INTERFACE ${includes})
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
    return()
  endif()
  # CMake 3.25's AutoMoc under Ninja does not rerun when the glob gains a header, so a new
  # Q_OBJECT class would get no moc until a clean build: drop its stamp when the list changes.
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt")
  set(previous "")
  if(EXISTS "${listing}")
    file(READ "${listing}" previous)
  endif()
  if(NOT previous STREQUAL "${srcs}")
    file(WRITE "${listing}" "${srcs}")
    file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
  endif()

  if(NOT PALVEX_SHARED_LIBS OR ARG_STATIC)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${includes})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    add_library(${target}_static ALIAS ${target})
    return()
  endif()

  # Compiled once (as the shared library's objects), linked twice; the static form links the
  # static forms of the project's libraries it uses.
  # Decided when the build is generated: a library may be defined after the ones that use it.
  set(static_libs "")
  foreach(lib IN LISTS ARG_LIBS)
    list(APPEND static_libs "$<IF:$<TARGET_EXISTS:${lib}_static>,${lib}_static,${lib}>")
  endforeach()
  add_library(${target} SHARED ${srcs})
  target_include_directories(${target} PUBLIC ${includes})
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  add_library(${target}_static STATIC $<TARGET_OBJECTS:${target}>)
  set_target_properties(${target}_static PROPERTIES AUTOMOC OFF) # its objects hold the moc output
  # What a folder adds to its library afterwards (generated headers) reaches the static form too.
  target_include_directories(${target}_static PUBLIC ${includes} $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target}_static PUBLIC $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(${target}_static PUBLIC ${static_libs})
endfunction()
