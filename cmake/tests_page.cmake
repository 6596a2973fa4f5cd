# The page's own tests. Both need the npm packages that scripts/bootstrap installs into
# frontend/node_modules; the browser test also needs the built page (scripts/build makes it) and
# Debian's chromium.
find_program(NPM_EXECUTABLE npm)
find_program(NODE_EXECUTABLE node)
if(NPM_EXECUTABLE)
  # Logic and components under jsdom.
  add_test(NAME page_vitest
    COMMAND ${NPM_EXECUTABLE} test --silent
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  set_tests_properties(page_vitest PROPERTIES TIMEOUT 600)
  # The page's habits: ESLint (hook rules, import direction) and Prettier; each names the files
  # that break them.
  add_test(NAME page_lint
    COMMAND ${NPM_EXECUTABLE} run --silent lint
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  add_test(NAME page_format
    COMMAND ${NPM_EXECUTABLE} run --silent format:check
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  set_tests_properties(page_lint page_format PROPERTIES TIMEOUT 600)
else()
  message(WARNING "npm not found: the page tests are not registered")
endif()
if(NODE_EXECUTABLE)
  # The built page and the guard harness in headless Chromium, against a fake shell bridge.
  add_test(NAME page_browser
    COMMAND ${NODE_EXECUTABLE} e2e/page_browser_test.mjs
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  set_tests_properties(page_browser PROPERTIES TIMEOUT 600)
endif()

# The page foundation in the real window, through WebKitWebDriver (the script starts its own
# virtual display when none is set).
if(TARGET lumetra-tool)
  find_program(PAGE_WEBDRIVER WebKitWebDriver)
  find_program(PAGE_LOCALEDEF localedef)
  if(PAGE_WEBDRIVER AND PAGE_LOCALEDEF)
    # It starts a fake Codex and stops every Codex the process table lists, so it runs in a pid
    # namespace of its own or takes turns with the other tests that run fake tool programs.
    lumetra_window_test(page_window_e2e "${CMAKE_SOURCE_DIR}/tests/e2e/page_e2e.sh" "$<TARGET_FILE:lumetra-tool>")
  else()
    message(WARNING "WebKitWebDriver or localedef not found: the page's window test is not registered")
  endif()
endif()
