# The TOML benchmark compares against toml++ (header-only), compiled in a file of its own because
# its namespace ::toml would meet ours.
if(TARGET toml_bench)
  target_sources(toml_bench PRIVATE "${CMAKE_SOURCE_DIR}/bench/toml_peer_tomlplusplus.cpp")
  target_include_directories(toml_bench PRIVATE "${CMAKE_SOURCE_DIR}/bench")
endif()
