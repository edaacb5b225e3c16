# One CTest entry per end-to-end suite: e2e/<suite>_e2e.py runs as e2e_<suite>,
# so a new subsystem's suite needs no line here. Every suite gets both
# programs (the test host is the same program with a few commands only tests
# use, and a page set that exercises the bridge in place of the interface).
# Each suite runs its own Xvfb, driver and program, which run slowly side by
# side, so the suites take turns under one resource lock; as the longest
# chain of the run they start first.
file(GLOB QOR_E2E_SUITES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/e2e/*_e2e.py)
foreach(suite_file IN LISTS QOR_E2E_SUITES)
  get_filename_component(suite ${suite_file} NAME_WE)
  string(REGEX REPLACE "_e2e$" "" suite ${suite})
  add_test(NAME e2e_${suite}
    COMMAND ${CMAKE_SOURCE_DIR}/e2e/run.sh ${suite} --program $<TARGET_FILE:qorvane>
            --test-host $<TARGET_FILE:qorvane_test_host> --sandbox-host $<TARGET_FILE:qor_sandbox_host>)
  set_tests_properties(e2e_${suite} PROPERTIES TIMEOUT 570 COST 60 RESOURCE_LOCK webdriver LABELS e2e_${suite})
endforeach()
