# The context test compares the built-in window icon with the bundled PNG, which needs zlib.
if(TARGET app_context_test)
  find_package(ZLIB REQUIRED)
  target_link_libraries(app_context_test PRIVATE ZLIB::ZLIB)
endif()

# The real window, driven through WebKitWebDriver; the script starts its own virtual display when
# none is set.
if(TARGET lumetra-tool)
  find_program(LUMETRA_WEBDRIVER WebKitWebDriver)
  if(LUMETRA_WEBDRIVER)
    add_test(NAME shell_e2e COMMAND "${CMAKE_SOURCE_DIR}/tests/e2e/shell_e2e.sh" "$<TARGET_FILE:lumetra-tool>")
    set_tests_properties(shell_e2e PROPERTIES TIMEOUT 240 LABELS e2e)
  else()
    message(WARNING "WebKitWebDriver not found: the window's end-to-end test is not registered")
  endif()
endif()
