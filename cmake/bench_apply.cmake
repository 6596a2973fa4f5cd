# The apply benchmark runs against a local provider, which the test helpers provide.
if(TARGET apply_bench)
  if(TARGET lumetra_test_support)
    target_link_libraries(apply_bench PRIVATE lumetra_test_support)
  else()
    set_target_properties(apply_bench PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
