# Smoke run of the whole suite for `make test`: small sizes, one run of each
# command, and only the checks that every tool agrees. Peers that are not
# installed are left out.
if(STSKETCH_TESTS AND TARGET stsketch)
  add_test(NAME bench_suite_smoke
           COMMAND ${PROJECT_SOURCE_DIR}/tools/bench.sh ${PROJECT_BINARY_DIR} --smoke)
  set_tests_properties(bench_suite_smoke PROPERTIES TIMEOUT 300)
endif()
