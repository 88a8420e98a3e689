# The tester's main road through the real program and the simulated phone, driven through the
# interface over the web view's DevTools port (offscreen). Keeps a screenshot of the monitor page
# in <build>/test-artifacts/main-road-monitor.png.
find_program(TAVRIN_NODE_FOR_E2E node)
if(TARGET tavrin AND TAVRIN_NODE_FOR_E2E)
  add_test(NAME e2e_main_road
           COMMAND ${TAVRIN_NODE_FOR_E2E} --experimental-websocket ${CMAKE_CURRENT_SOURCE_DIR}/main_road.mjs
                   $<TARGET_FILE:tavrin> ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/test-artifacts)
  set_tests_properties(e2e_main_road PROPERTIES
    LABELS e2e TIMEOUT 600
    ENVIRONMENT "TAVRIN_PYTHON=${TAVRIN_PYTHON}")
endif()
