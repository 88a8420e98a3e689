# The window's frame in the real program (offscreen): the appearance menu closes on every choice,
# the top bar's free space drags and maximises. Screenshots go to <build>/test-artifacts.
if(TARGET tavrin)
  add_test(NAME e2e_window_frame
           COMMAND ${TAVRIN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/window_frame.py $<TARGET_FILE:tavrin>
                   ${CMAKE_BINARY_DIR}/test-artifacts)
  set_tests_properties(e2e_window_frame PROPERTIES LABELS e2e TIMEOUT 300)
  tavrin_test_schedule(e2e_window_frame BUSY)
endif()
