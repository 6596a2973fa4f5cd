# The key commands against a real Secret Service: a private session bus and keyring per run. Each
# state of the keyring (usable, locked, absent) gets a session of its own.
find_program(DBUS_RUN_SESSION dbus-run-session)
find_program(GNOME_KEYRING_DAEMON gnome-keyring-daemon)
add_executable(integration_secret_service_keychain "${CMAKE_SOURCE_DIR}/tests/integration/secret_service_keychain.cpp")
target_link_libraries(integration_secret_service_keychain PRIVATE lumetra_test_support GTest::gmock_main
  PkgConfig::SECRET)
if(DBUS_RUN_SESSION AND GNOME_KEYRING_DAEMON)
  set(keyring_session "${CMAKE_SOURCE_DIR}/tests/integration/with_secret_service.sh")
  add_test(NAME integration_secret_service_keychain
    COMMAND "${keyring_session}" $<TARGET_FILE:integration_secret_service_keychain>
            --gtest_filter=SecretServiceKeyStore.*)
  add_test(NAME integration_secret_service_locked
    COMMAND "${keyring_session}" $<TARGET_FILE:integration_secret_service_keychain>
            --gtest_filter=LockedKeyring.*)
  add_test(NAME integration_secret_service_absent
    COMMAND "${keyring_session}" --no-service $<TARGET_FILE:integration_secret_service_keychain>
            --gtest_filter=NoSecretService.*)
  set_tests_properties(integration_secret_service_keychain integration_secret_service_locked
    integration_secret_service_absent PROPERTIES TIMEOUT 120)
else()
  message(WARNING "dbus-run-session or gnome-keyring-daemon missing: the Secret Service tests are not registered")
endif()
