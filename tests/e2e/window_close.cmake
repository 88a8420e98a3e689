# Closing the real window (offscreen), idle and mid-run on the simulated phone, leaves none of the
# web engine's processes behind and no child holding the window's files or port.
if(TARGET tavrin)
  add_test(NAME e2e_window_close
           COMMAND ${TAVRIN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/window_close.py $<TARGET_FILE:tavrin> ${PROJECT_SOURCE_DIR})
  set_tests_properties(e2e_window_close PROPERTIES
    LABELS e2e TIMEOUT 300
    ENVIRONMENT "TAVRIN_PYTHON=${TAVRIN_PYTHON}")
  tavrin_test_schedule(e2e_window_close BUSY)
endif()
