# The test build stops a program at a memory fault, at undefined behaviour and at a leak, with a
# report that says where: each fault made once on purpose, by a program of the same build.
if(LUMETRA_SANITIZE AND TARGET sanitizer_probe)
  set(sanitizer_reports
    "heap-overflow|ERROR: AddressSanitizer: heap-buffer-overflow"
    "use-after-free|ERROR: AddressSanitizer: heap-use-after-free"
    "signed-overflow|runtime error: signed integer overflow.*#0 0x")
  foreach(entry IN LISTS sanitizer_reports)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 fault)
    list(GET entry 1 report)
    add_test(NAME sanitizer_stops_${fault} COMMAND sanitizer_probe ${fault})
    # The report must appear and the program must not carry on past the fault; the test's own
    # environment may not turn the sanitizers' settings off.
    set_tests_properties(sanitizer_stops_${fault} PROPERTIES
      PASS_REGULAR_EXPRESSION "${report}" FAIL_REGULAR_EXPRESSION "survived"
      ENVIRONMENT "ASAN_OPTIONS=;UBSAN_OPTIONS=;LSAN_OPTIONS=" TIMEOUT 60)
  endforeach()
  # A leak is found only as the program ends, after it has printed "survived" (whether that line
  # still reaches the output depends on the runtime's order at exit): the report must appear and the
  # program must end with a failure.
  add_test(NAME sanitizer_stops_leak
    COMMAND sh -c "\"$1\" leak; echo \"exit status $?\"" sh "$<TARGET_FILE:sanitizer_probe>")
  set_tests_properties(sanitizer_stops_leak PROPERTIES
    PASS_REGULAR_EXPRESSION "ERROR: LeakSanitizer: detected memory leaks"
    FAIL_REGULAR_EXPRESSION "exit status 0"
    ENVIRONMENT "ASAN_OPTIONS=;UBSAN_OPTIONS=;LSAN_OPTIONS=" TIMEOUT 60)
endif()

# The window tests run the sanitized program too, so a memory fault or undefined behaviour in the
# shell fails them; GTK, WebKit and their libraries keep memory to the end by design, so the leak
# check is left to the native tests.
function(lumetra_window_tests_without_leak_check)
  get_property(tests DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    if(labels AND "e2e" IN_LIST labels)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
    endif()
  endforeach()
endfunction()
if(LUMETRA_SANITIZE)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL lumetra_window_tests_without_leak_check)
endif()
