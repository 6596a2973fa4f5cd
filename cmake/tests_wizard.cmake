# The setup wizard, the MCP flow and the restore dialog in headless Chromium against a fake shell
# (needs the built page and Debian's chromium); and the tests of the real window against the real
# native side (tests/e2e/wizard/*.mjs, each started by tests/e2e/window_test.sh).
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
    # Every one of them starts fake tool programs or looks for running ones (the wizard's test stops
    # every Claude Code the process table lists and must find no other Codex), so each runs in a pid
    # namespace of its own or they take turns with the other tests that run fake tool programs.
    foreach(window_test IN ITEMS
        "page_wizard_window_e2e wizard_e2e"
        "page_access_window_e2e access_e2e"
        "special_file_window_e2e special_file_e2e"
        "page_slow_tools_window_e2e slow_tools_e2e"
        "window_end_e2e end_e2e")
      separate_arguments(window_test)
      list(GET window_test 0 test_name)
      list(GET window_test 1 script)
      lumetra_window_test(${test_name} "${CMAKE_SOURCE_DIR}/tests/e2e/window_test.sh" ${script} "$<TARGET_FILE:lumetra-tool>")
    endforeach()
  else()
    message(WARNING "WebKitWebDriver or node not found: the real-window tests are not registered")
  endif()
endif()
