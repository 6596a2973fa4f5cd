# The direction of dependencies between the folders of src/, read from their include lines: the
# check over the tree, and the check itself on small trees that each show one kind of edge.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME structure_include_layers
    COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tests/structure/include_layers.py" "${CMAKE_SOURCE_DIR}/src")
  add_test(NAME structure_include_layers_check
    COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tests/structure/include_layers_test.py")
else()
  message(WARNING "python3 not found: the include-order tests are not registered")
endif()
