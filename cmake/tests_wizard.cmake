# The setup wizard, the MCP flow and the restore dialog: in headless Chromium against a fake
# shell (needs the built page and Debian's chromium), and in the real window against the real
# native side with a local provider server and fake tool programs.
find_program(WIZARD_NODE node)
if(WIZARD_NODE)
  add_test(NAME page_wizard_browser
    COMMAND ${WIZARD_NODE} e2e/wizard_browser_test.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  set_tests_properties(page_wizard_browser PROPERTIES TIMEOUT 600)
endif()
if(TARGET lumetra-tool)
  find_program(WIZARD_WEBDRIVER WebKitWebDriver)
  if(WIZARD_WEBDRIVER AND WIZARD_NODE)
    add_test(NAME page_wizard_window_e2e
      COMMAND "${CMAKE_SOURCE_DIR}/tests/e2e/wizard_e2e.sh" "$<TARGET_FILE:lumetra-tool>")
    # It stops every Claude Code the machine's process table lists and must find no other Codex, so
    # it takes turns with the other tests that run fake tool programs.
    set_tests_properties(page_wizard_window_e2e PROPERTIES TIMEOUT 1200 LABELS e2e RESOURCE_LOCK tool_process_table)
  else()
    message(WARNING "WebKitWebDriver or node not found: the wizard's window test is not registered")
  endif()
endif()
