# The real window with tool programs that are slow or never answer: the window keeps answering, the
# detection has a limit, and no program it started is left behind.
if(TARGET lumetra-tool)
  find_program(SLOW_TOOLS_WEBDRIVER WebKitWebDriver)
  find_program(SLOW_TOOLS_NODE node)
  if(SLOW_TOOLS_WEBDRIVER AND SLOW_TOOLS_NODE)
    add_test(NAME page_slow_tools_window_e2e
      COMMAND "${CMAKE_SOURCE_DIR}/tests/e2e/slow_tools_e2e.sh" "$<TARGET_FILE:lumetra-tool>")
    set_tests_properties(page_slow_tools_window_e2e PROPERTIES TIMEOUT 900 LABELS e2e)
  else()
    message(WARNING "WebKitWebDriver or node not found: the slow-programs window test is not registered")
  endif()
endif()
