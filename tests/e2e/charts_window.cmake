# The charts page in the real window: range dragging, "保存当前跑次" writing a record, a screenshot in
# <build>/test-artifacts/charts-window.png, and the 100,000-sample figures in the window's own engine.
find_program(TAVRIN_NODE_FOR_E2E node)
if(TARGET tavrin AND TAVRIN_NODE_FOR_E2E)
  add_test(NAME e2e_charts_window
           COMMAND ${TAVRIN_NODE_FOR_E2E} --experimental-websocket ${CMAKE_CURRENT_SOURCE_DIR}/charts_window.mjs
                   $<TARGET_FILE:tavrin> ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/test-artifacts)
  set_tests_properties(e2e_charts_window PROPERTIES
    LABELS e2e TIMEOUT 600
    ENVIRONMENT "TAVRIN_PYTHON=${TAVRIN_PYTHON}")
endif()
