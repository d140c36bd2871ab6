# A throwaway local backend on a free port for the tests labelled "backend".
# After telmora_backend_start, ${TELMORA_TEST_BACKEND_DIR}/env.json describes it (TestBackend reads it).
set(_backend_script ${PROJECT_SOURCE_DIR}/scripts/backend)
set(_backend_data ${TELMORA_TEST_BACKEND_DIR}/data)

add_test(NAME telmora_backend_start
  COMMAND bash -c "\"$0\" reset --yes --data \"$1\" >/dev/null && \"$0\" start --data \"$1\" --port auto --ephemeral --gateway \"$2\" --key \"$3\" --env-file \"$4\""
    ${_backend_script} ${_backend_data} $<TARGET_FILE:telmora-backend>
    ${TELMORA_SUPABASE_PUBLISHABLE_KEY} ${TELMORA_TEST_BACKEND_DIR}/env.json)
set_tests_properties(telmora_backend_start PROPERTIES FIXTURES_SETUP backend TIMEOUT 300
  ENVIRONMENT "TELMORA_BUILD_DIR=${PROJECT_BINARY_DIR};${TELMORA_TEST_LOCALE_ENV}")

add_test(NAME telmora_backend_stop
  COMMAND bash -c "\"$0\" reset --yes --data \"$1\" && rm -rf \"$2\""
    ${_backend_script} ${_backend_data} ${TELMORA_TEST_BACKEND_DIR})
set_tests_properties(telmora_backend_stop PROPERTIES FIXTURES_CLEANUP backend TIMEOUT 120
  ENVIRONMENT "${TELMORA_TEST_LOCALE_ENV}")

# A second throwaway backend whose server clock stands at the start of 2027, for the tests
# marked "backend-new-year" (TELMORA_TEST_NEW_YEAR_BACKEND_DIR holds its env.json).
set(_new_year_data ${TELMORA_TEST_NEW_YEAR_BACKEND_DIR}/data)
set(_at_new_year ${CMAKE_CURRENT_SOURCE_DIR}/at-new-year)
add_test(NAME telmora_new_year_backend_start
  COMMAND bash -c "\"$0\" reset --yes --data \"$1\" >/dev/null && \"$5\" \"$0\" start --data \"$1\" --port auto --ephemeral --gateway \"$2\" --key \"$3\" --env-file \"$4\""
    ${_backend_script} ${_new_year_data} $<TARGET_FILE:telmora-backend>
    ${TELMORA_SUPABASE_PUBLISHABLE_KEY} ${TELMORA_TEST_NEW_YEAR_BACKEND_DIR}/env.json ${_at_new_year})
set_tests_properties(telmora_new_year_backend_start PROPERTIES FIXTURES_SETUP backend_new_year TIMEOUT 300
  ENVIRONMENT "TELMORA_BUILD_DIR=${PROJECT_BINARY_DIR};${TELMORA_TEST_LOCALE_ENV}")

add_test(NAME telmora_new_year_backend_stop
  COMMAND bash -c "\"$0\" reset --yes --data \"$1\" && rm -rf \"$2\""
    ${_backend_script} ${_new_year_data} ${TELMORA_TEST_NEW_YEAR_BACKEND_DIR})
set_tests_properties(telmora_new_year_backend_stop PROPERTIES FIXTURES_CLEANUP backend_new_year TIMEOUT 120
  ENVIRONMENT "${TELMORA_TEST_LOCALE_ENV}")
