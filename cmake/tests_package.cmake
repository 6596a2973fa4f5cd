# The identity the build reads from app-config/app.json: a value the program or the package could not
# carry as written stops the configure step.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME package_identity_config
    COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/tests/structure/identity_config_test.py" "${CMAKE_COMMAND}")
endif()

# The Debian package made from this build, checked as a user's system meets it. It ends with the
# shell's window test against the unpacked program, so it takes its turn with the other window tests.
if(TARGET lumetra-tool AND TARGET lumetra_package_documents)
  lumetra_window_test(package_deb "${CMAKE_SOURCE_DIR}/tests/e2e/package_e2e.sh" "${CMAKE_BINARY_DIR}")
endif()
