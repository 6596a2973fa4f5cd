# The page's own tests (Vitest under jsdom). They need the npm packages that scripts/bootstrap
# installs into frontend/node_modules.
find_program(NPM_EXECUTABLE npm)
if(NPM_EXECUTABLE)
  add_test(NAME page_vitest
    COMMAND ${NPM_EXECUTABLE} test --silent
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/frontend)
  set_tests_properties(page_vitest PROPERTIES TIMEOUT 600)
else()
  message(WARNING "npm not found: the page tests are not registered")
endif()
