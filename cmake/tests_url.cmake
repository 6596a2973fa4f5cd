# Compares the URL parser with Node's built-in URL over a table of inputs.
find_program(LUMETRA_NODE_PROGRAM node)
if(LUMETRA_NODE_PROGRAM AND TARGET url_href)
  add_test(NAME formats_url_matches_node
    COMMAND ${LUMETRA_NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/tests/formats/url_node_compare.js
      $<TARGET_FILE:url_href> ${CMAKE_SOURCE_DIR}/tests/formats/url_node_cases.json)
endif()
