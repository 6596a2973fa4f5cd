# The test build runs every program, the tests and the application they start, under AddressSanitizer
# and UndefinedBehaviorSanitizer: a memory fault or undefined behaviour stops the program that has
# it, so the test that ran it fails. scripts/test and scripts/sanitize make it with clang: on
# instrumented code GCC 12 takes about twice as long (a group of four config tests: 50 s against 24 s,
# most of it GCC's code generation for the undefined-behaviour checks), and the build is most of a CI
# run's time. The plain and package builds stay with GCC.
if(NOT LUMETRA_SANITIZE)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  message(FATAL_ERROR "LUMETRA_SANITIZE is for GCC or clang")
endif()
set(LUMETRA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
add_compile_options(${LUMETRA_SANITIZER_FLAGS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The instrumentation makes GCC 12 see uninitialized reads in the standard library's own code
  # (std::function inside <regex>, for one) that no input reaches; the plain builds keep the warning.
  add_compile_options(-Wno-maybe-uninitialized)
endif()
# Instrumented code at -O2 with full debug information takes GCC about three times as long as the
# plain build (a test file: 149 s against 53 s). Unoptimised, with the line tables the reports need,
# clang compiles the layers in 40% of the time it takes at -Og (the largest group of four files:
# 20 s against 49 s; the whole build 590 s of processor time against 840 s), and the tests run no
# slower: their time goes to starting programs, syncing files and waiting, not to our code. The
# sanitizers then also see every access as written. These come after the build type's -O2 -g, so
# they win.
add_compile_options(-O0 -g1)
add_link_options(${LUMETRA_SANITIZER_FLAGS})

# The sanitizers' settings, compiled into every program so that they hold however it is started
# (by CTest, a test, a window test's driver); the ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS of the
# environment still win.
add_library(lumetra_sanitizer_defaults OBJECT "${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults.cpp")
# The test programs and the helper programs the tests start are linked at a fixed address: a
# position-independent program of this size has some 470,000 relocations for the loader to apply at
# every start, which doubles the pages a start touches (5,700 faults against 2,600) and makes the
# start (about 0.1 s sanitized) a quarter to a half slower; the crash tests start such a program
# twice per kill. The application stays position-independent: it is what the package holds.
# GCC links the sanitizers' runtime into programs as a shared library, clang as a static one; a shared
# library of ours is only ever linked to check that a layer links alone (CMakeLists.txt), and with
# clang it names the runtime's shared form, which has the symbols the instrumentation calls.
function(lumetra_sanitizer_defaults_everywhere)
  get_property(targets DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_link_options(${target} PRIVATE -shared-libsan)
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:lumetra_sanitizer_defaults>)
      if(NOT target STREQUAL "lumetra-tool")
        set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
        target_link_options(${target} PRIVATE -no-pie)
      endif()
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL lumetra_sanitizer_defaults_everywhere)
