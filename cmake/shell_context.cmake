# The shell's description of the application (identity, the one window, the page's permissions, the
# window icon) and the start-up thread that builds it. None of it needs GTK, so the tests link it
# wherever they build; the window itself is cmake/shell.cmake.

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The window icon is read from the bundle's own 32 x 32 icon at build time, as the page is read
# from its build output, so the two cannot show different artwork.
set(LUMETRA_WINDOW_ICON_PNG "${CMAKE_SOURCE_DIR}/app-config/icons/32x32.png")
set(LUMETRA_WINDOW_ICON_TABLE "${CMAKE_BINARY_DIR}/generated/window_icon.cpp")
add_custom_command(
  OUTPUT "${LUMETRA_WINDOW_ICON_TABLE}"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/cmake/embed_window_icon.py"
    "${LUMETRA_WINDOW_ICON_PNG}" "${LUMETRA_WINDOW_ICON_TABLE}"
  DEPENDS "${CMAKE_SOURCE_DIR}/cmake/embed_window_icon.py" "${LUMETRA_WINDOW_ICON_PNG}"
  COMMENT "Embedding the window icon from app-config/icons/32x32.png"
  VERBATIM)

lumetra_layer(lumetra_shell_context
  SOURCES "${CMAKE_SOURCE_DIR}/src/shell/context.cpp" "${LUMETRA_WINDOW_ICON_TABLE}"
  PUBLIC fmt::fmt Threads::Threads)
target_compile_definitions(lumetra_shell_context PRIVATE ${LUMETRA_IDENTITY_DEFINITIONS})
