# The records road: data page, both exports through the real save path, diagnostics, and the records
# page's rename, note, delete, undo and restore across a restart (offscreen, simulated phone).
find_program(TAVRIN_NODE_FOR_E2E node)
if(TARGET tavrin AND TAVRIN_NODE_FOR_E2E)
  add_test(NAME e2e_records_road
           COMMAND ${TAVRIN_NODE_FOR_E2E} --experimental-websocket ${CMAKE_CURRENT_SOURCE_DIR}/records_road.mjs
                   $<TARGET_FILE:tavrin> ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/test-artifacts)
  set_tests_properties(e2e_records_road PROPERTIES
    LABELS e2e TIMEOUT 600
    ENVIRONMENT "TAVRIN_PYTHON=${TAVRIN_PYTHON}")
endif()
