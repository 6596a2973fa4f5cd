# The scan as a program of its own, which bench/process_scan_compare.sh times beside ps and pgrep.
if(TARGET process_scan_bench)
  add_executable(process_scan_once "${CMAKE_SOURCE_DIR}/bench/process_scan_once.cpp")
  target_link_libraries(process_scan_once PRIVATE lumetra_tools)
endif()
