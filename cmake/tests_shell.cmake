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
    set_tests_properties(shell_e2e PROPERTIES TIMEOUT 1200 LABELS e2e)
  else()
    message(WARNING "WebKitWebDriver not found: the window's end-to-end test is not registered")
  endif()
endif()

# The page bridge is plain C++ over the dispatcher; its test links the source without a window.
if(TARGET shell_bridge_test)
  target_sources(shell_bridge_test PRIVATE "${CMAKE_SOURCE_DIR}/src/shell/bridge.cpp")
endif()

# The asset test reads the table generated from frontend/dist, which exists only with the shell.
if(TARGET shell_assets_test)
  if(TARGET lumetra_assets)
    target_link_libraries(shell_assets_test PRIVATE lumetra_assets)
    target_compile_definitions(shell_assets_test PRIVATE LUMETRA_WITH_PAGE_ASSETS)
  else()
    target_sources(shell_assets_test PRIVATE "${CMAKE_SOURCE_DIR}/src/shell/assets.cpp")
    target_link_libraries(shell_assets_test PRIVATE PkgConfig::BROTLI)
  endif()
endif()
