# Run by CTest before the tests (see gtest_suites.cmake): asks a test program for its cases and
# writes one test per suite into OUTPUT, and one per case for the suites named in ALONE.
function(lumetra_gtest_suites_list)
  cmake_parse_arguments(LIST "" "PROGRAM;NAME;WORKING_DIRECTORY;TIMEOUT;OUTPUT" "PROPERTIES;ALONE" ${ARGN})
  execute_process(
    COMMAND "${LIST_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${LIST_WORKING_DIRECTORY}"
    TIMEOUT ${LIST_TIMEOUT}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${LIST_PROGRAM} --gtest_list_tests failed (${result}):\n${output}${errors}")
  endif()

  # A suite line starts in the first column and ends with its dot ("Suite." or, for a parameterised or
  # typed suite, "Prefix/Suite." and perhaps "  # TypeParam = ..."); its cases follow, indented, each
  # perhaps followed by "  # GetParam() = ...".
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(tests)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      # (CTest reads this file without the project's policies, so no IN_LIST.)
      list(FIND LIST_ALONE "${suite}" alone)
      if(alone EQUAL -1)
        list(APPEND tests "${suite}")
      endif()
    elseif(line MATCHES "^  ([^ #]+)")
      if(suite STREQUAL "")
        message(FATAL_ERROR "${LIST_PROGRAM} listed a test case before any suite:\n${output}")
      endif()
      if(NOT alone EQUAL -1)
        list(APPEND tests "${suite}.${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()

  set(script "")
  foreach(test IN LISTS tests)
    set(name "${LIST_NAME}.${test}")
    if(test MATCHES "\\.")
      set(filter "${test}")
      # A case that runs alone takes long: it starts first, so it does not end the run by itself.
      set(cost COST 1000)
    else()
      set(filter "${test}.*")
      set(cost)
    endif()
    string(APPEND script "add_test([==[${name}]==] [==[${LIST_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n")
    string(APPEND script "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${LIST_WORKING_DIRECTORY}]==] ${cost}")
    foreach(item IN LISTS LIST_PROPERTIES)
      string(APPEND script " [==[${item}]==]")
    endforeach()
    string(APPEND script ")\n")
  endforeach()
  file(WRITE "${LIST_OUTPUT}" "${script}")
endfunction()
