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
