# Compares Unicode lower-casing with JavaScript's toLowerCase over every code point.
find_program(LUMETRA_NODE_PROGRAM node)
if(LUMETRA_NODE_PROGRAM AND TARGET unicode_lower_table)
  add_test(NAME formats_unicode_lower_matches_node
    COMMAND ${LUMETRA_NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/tests/formats/unicode_node_compare.js
      $<TARGET_FILE:unicode_lower_table>)
endif()
