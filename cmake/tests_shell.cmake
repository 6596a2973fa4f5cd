# The shell's description, without a window; its test compares the built-in window icon with the
# bundled PNG, which needs zlib.
lumetra_test_program(context_tests shell/context_test.cpp)
if(TARGET ${context_tests})
  find_package(ZLIB REQUIRED)
  target_link_libraries(${context_tests} PRIVATE lumetra_shell_context ZLIB::ZLIB)
endif()

# The build's reader of the window icon, on PNG files written with every row filter and on broken ones.
add_test(NAME shell_embed_window_icon
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/tests/shell/embed_window_icon_test.py")

# The real window, driven through WebKitWebDriver; the script starts its own virtual display when
# none is set.
if(TARGET lumetra-tool)
  find_program(LUMETRA_WEBDRIVER WebKitWebDriver)
  if(LUMETRA_WEBDRIVER)
    lumetra_window_test(shell_e2e "${CMAKE_SOURCE_DIR}/tests/e2e/shell_e2e.sh" "$<TARGET_FILE:lumetra-tool>")
  else()
    message(WARNING "WebKitWebDriver not found: the window's end-to-end test is not registered")
  endif()
endif()

# The page bridge is plain C++ over the dispatcher; its test links the source without a window.
lumetra_test_program(bridge_tests shell/bridge_test.cpp)
if(TARGET ${bridge_tests})
  target_sources(${bridge_tests} PRIVATE "${CMAKE_SOURCE_DIR}/src/shell/bridge.cpp")
endif()

# The font set-up of the page runs against the machine's real fontconfig.
lumetra_test_program(font_tests shell/font_tuning_test.cpp)
if(TARGET ${font_tests})
  pkg_check_modules(TEST_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  pkg_check_modules(TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  target_sources(${font_tests} PRIVATE "${CMAKE_SOURCE_DIR}/src/shell/font_tuning.cpp"
    "${CMAKE_SOURCE_DIR}/src/shell/font_record.cpp")
  target_link_libraries(${font_tests} PRIVATE PkgConfig::TEST_FONTCONFIG PkgConfig::TEST_GLIB)
endif()

# The asset test reads the table generated from frontend/dist, which exists only with the shell.
lumetra_test_program(assets_tests shell/assets_test.cpp)
if(TARGET ${assets_tests})
  if(TARGET lumetra_assets)
    target_link_libraries(${assets_tests} PRIVATE lumetra_assets)
    target_compile_definitions(${assets_tests} PRIVATE LUMETRA_WITH_PAGE_ASSETS)
  else()
    target_sources(${assets_tests} PRIVATE "${CMAKE_SOURCE_DIR}/src/shell/assets.cpp")
    target_link_libraries(${assets_tests} PRIVATE PkgConfig::BROTLI)
  endif()
endif()
