# The bare WebKitGTK window that bench/startup.py starts beside lumetra-tool. Not part of CI.
if(TARGET lumetra-tool)
  add_executable(bare_webkit_window "${CMAKE_SOURCE_DIR}/bench/bare_webkit_window.cpp")
  target_link_libraries(bare_webkit_window PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
  # It paints the way the application does, from the same header.
  target_include_directories(bare_webkit_window PRIVATE "${CMAKE_SOURCE_DIR}/src")
endif()
# The benchmark's pixel probe, which watches the X display for the first page content; libx11 and
# libxext come with GTK's development files.
if(TARGET lumetra-tool)
  pkg_check_modules(XSHM REQUIRED IMPORTED_TARGET x11 xext)
  add_executable(paint_probe "${CMAKE_SOURCE_DIR}/bench/paint_probe.cpp")
  target_link_libraries(paint_probe PRIVATE PkgConfig::XSHM)
endif()
