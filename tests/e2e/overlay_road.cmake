# The phone overlay driven through the interface against the simulated phone (offscreen); keeps
# screenshots of the side panel during the linked run in <build>/test-artifacts/overlay-*.png.
find_program(TAVRIN_NODE_FOR_E2E node)
if(TARGET tavrin AND TAVRIN_NODE_FOR_E2E)
  add_test(NAME e2e_overlay_road
           COMMAND ${TAVRIN_NODE_FOR_E2E} --experimental-websocket ${CMAKE_CURRENT_SOURCE_DIR}/overlay_road.mjs
                   $<TARGET_FILE:tavrin> ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/test-artifacts)
  set_tests_properties(e2e_overlay_road PROPERTIES
    LABELS e2e TIMEOUT 600
    ENVIRONMENT "TAVRIN_PYTHON=${TAVRIN_PYTHON}")
endif()
