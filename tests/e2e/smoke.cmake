# Smoke test of the real program through the DevTools protocol (offscreen, loopback debugging port).
if(TARGET tavrin)
  add_test(NAME e2e_shell_smoke
           COMMAND ${TAVRIN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/smoke_cdp.py $<TARGET_FILE:tavrin>)
  set_tests_properties(e2e_shell_smoke PROPERTIES LABELS e2e TIMEOUT 300)
  tavrin_test_schedule(e2e_shell_smoke BUSY)
endif()
