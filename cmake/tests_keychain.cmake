# The key commands against a real Secret Service: a private session bus and keyring per run. Each
# state of the keyring (usable, locked, absent) gets a session of its own.
find_program(DBUS_RUN_SESSION dbus-run-session)
find_program(GNOME_KEYRING_DAEMON gnome-keyring-daemon)
find_program(GCR_PROMPTER gcr-prompter PATHS /usr/libexec /usr/lib/gcr NO_DEFAULT_PATH)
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
  # The desktop's own prompter, which nobody answers; each case gets a keyring of its own.
  if(GCR_PROMPTER)
    foreach(prompt_case LockedKeyAnswersEveryTimeWithinTheLimit AStoreThatNeverEndsGivesUpAndFreesTheNextCall)
      add_test(NAME integration_secret_service_prompt_${prompt_case}
        COMMAND "${keyring_session}" --unanswered-prompt "${GCR_PROMPTER}"
                $<TARGET_FILE:integration_secret_service_keychain> --gtest_filter=UnansweredPrompt.${prompt_case})
      set_tests_properties(integration_secret_service_prompt_${prompt_case} PROPERTIES TIMEOUT 180)
    endforeach()
  else()
    message(WARNING "gcr-prompter missing: the keyring tests with an unanswered prompt are not registered")
  endif()
else()
  message(WARNING "dbus-run-session or gnome-keyring-daemon missing: the Secret Service tests are not registered")
endif()
