# A named pipe in a tool file's place, in the real window: the commands answer at once and the
# window keeps answering.
if(TARGET lumetra-tool)
  find_program(SPECIAL_FILE_WEBDRIVER WebKitWebDriver)
  find_program(SPECIAL_FILE_NODE node)
  if(SPECIAL_FILE_WEBDRIVER AND SPECIAL_FILE_NODE)
    add_test(NAME special_file_window_e2e
      COMMAND "${CMAKE_SOURCE_DIR}/tests/e2e/special_file_e2e.sh" "$<TARGET_FILE:lumetra-tool>")
    set_tests_properties(special_file_window_e2e PROPERTIES TIMEOUT 900 LABELS e2e)
  else()
    message(WARNING "WebKitWebDriver or node not found: the special-file window test is not registered")
  endif()
endif()
