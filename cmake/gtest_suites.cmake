# One CTest test per GoogleTest suite of a test program, found when the tests run (as
# gtest_discover_tests does in PRE_TEST mode). A program of the sanitized test build takes most of a
# second to start and end, which one process per test case paid some 2,400 times; one per suite pays
# it some 300 times, and the cases of a suite ran in one process already whenever the program was run
# by hand. A failing case is still named: CTest names the suite, GoogleTest's output the case.
#
# The cases of a suite named in ALONE get a test each: they take minutes each (the crash tests), and
# one after the other in one process they would end the run on their own.
#
# A suite whose every case skips passes: CTest's skip expression would also hide a failure beside the
# skipped case. GoogleTest's summary in the output lists the skipped cases.
set(LUMETRA_GTEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake")

function(lumetra_gtest_suites target)
  cmake_parse_arguments(SUITES "" "DISCOVERY_TIMEOUT" "PROPERTIES;ALONE" ${ARGN})
  if(NOT SUITES_DISCOVERY_TIMEOUT)
    set(SUITES_DISCOVERY_TIMEOUT 60)
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  set(include_file "${base}_include.cmake")
  set(tests_file "${base}_tests.cmake")
  # The list is made again when the program or this file is newer than it.
  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${tests_file}\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${tests_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include(\"${LUMETRA_GTEST_SUITES_SCRIPT}\")\n"
    "    lumetra_gtest_suites_list(\n"
    "      PROGRAM [==[$<TARGET_FILE:${target}>]==]\n"
    "      NAME [==[${target}]==]\n"
    "      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      TIMEOUT [==[${SUITES_DISCOVERY_TIMEOUT}]==]\n"
    "      OUTPUT [==[${tests_file}]==]\n"
    "      PROPERTIES [==[${SUITES_PROPERTIES}]==]\n"
    "      ALONE [==[${SUITES_ALONE}]==])\n"
    "  endif()\n"
    "  include(\"${tests_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${include_file}" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
