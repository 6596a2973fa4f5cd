# The key commands against a real Secret Service: a private session bus and keyring per run.
find_program(DBUS_RUN_SESSION dbus-run-session)
find_program(GNOME_KEYRING_DAEMON gnome-keyring-daemon)
add_executable(integration_secret_service_keychain "${CMAKE_SOURCE_DIR}/tests/integration/secret_service_keychain.cpp")
target_link_libraries(integration_secret_service_keychain PRIVATE lumetra_test_support GTest::gmock_main)
if(DBUS_RUN_SESSION AND GNOME_KEYRING_DAEMON)
  add_test(NAME integration_secret_service_keychain
    COMMAND "${CMAKE_SOURCE_DIR}/tests/integration/with_secret_service.sh"
            $<TARGET_FILE:integration_secret_service_keychain>)
  set_tests_properties(integration_secret_service_keychain PROPERTIES TIMEOUT 120)
else()
  message(WARNING "dbus-run-session or gnome-keyring-daemon missing: the Secret Service test is not registered")
endif()
