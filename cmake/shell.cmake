# The desktop window: GTK 3 + WebKitGTK 4.1 around the page embedded from frontend/dist.

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)

set(LUMETRA_PAGE_DIST "${CMAKE_SOURCE_DIR}/frontend/dist")
if(NOT EXISTS "${LUMETRA_PAGE_DIST}/index.html")
  message(FATAL_ERROR
    "The page is not built: ${LUMETRA_PAGE_DIST}/index.html is missing.\n"
    "Run `npm run build` in frontend/ (scripts/build does it for you), then configure again.")
endif()

# Build-time generator: Brotli-compresses the page files into a C++ asset table.
add_executable(lumetra_embed_assets "${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp")
target_compile_features(lumetra_embed_assets PRIVATE cxx_std_23)
target_link_libraries(lumetra_embed_assets PRIVATE PkgConfig::BROTLIENC)

# A changed file list (a rebuilt page has new hashed names) re-runs the configure step through
# CONFIGURE_DEPENDS; changed content re-runs the generator through the file dependencies. The table
# is only rewritten when it differs, so its dependents rebuild only for a different page.
file(GLOB_RECURSE LUMETRA_PAGE_FILES CONFIGURE_DEPENDS "${LUMETRA_PAGE_DIST}/*")
set(LUMETRA_ASSET_TABLE "${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp")
set(LUMETRA_ASSET_STAMP "${CMAKE_BINARY_DIR}/generated/embedded_assets.stamp")
add_custom_command(
  OUTPUT "${LUMETRA_ASSET_STAMP}"
  BYPRODUCTS "${LUMETRA_ASSET_TABLE}"
  COMMAND lumetra_embed_assets "${LUMETRA_PAGE_DIST}" "${LUMETRA_ASSET_TABLE}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${LUMETRA_ASSET_STAMP}"
  DEPENDS lumetra_embed_assets ${LUMETRA_PAGE_FILES}
  COMMENT "Embedding the page from frontend/dist"
  VERBATIM)
add_custom_target(lumetra_page_assets DEPENDS "${LUMETRA_ASSET_STAMP}")

# The table and its decoder, shared by the program and the tests that read the embedded page.
add_library(lumetra_assets STATIC "${LUMETRA_ASSET_TABLE}" "${CMAKE_SOURCE_DIR}/src/shell/assets.cpp")
add_dependencies(lumetra_assets lumetra_page_assets)
target_link_libraries(lumetra_assets PUBLIC lumetra_shell_context PRIVATE PkgConfig::BROTLIDEC)

file(GLOB LUMETRA_SHELL_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/shell/*.cpp")
list(REMOVE_ITEM LUMETRA_SHELL_SOURCES "${CMAKE_SOURCE_DIR}/src/shell/assets.cpp"
  "${CMAKE_SOURCE_DIR}/src/shell/context.cpp")
add_executable(lumetra-tool "${CMAKE_SOURCE_DIR}/src/main.cpp" ${LUMETRA_SHELL_SOURCES})
target_link_libraries(lumetra-tool PRIVATE lumetra_assets lumetra_shell_context lumetra_app
  PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::FONTCONFIG)
# The window's files include GTK and WebKit (and with them -pthread), so they cannot share the
# layers' precompiled header; in the test build they are compiled in groups like the layers.
lumetra_unity(lumetra-tool)
