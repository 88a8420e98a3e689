# Alerts and run comparison in the real program against the simulated phone. Keeps screenshots of
# the alerts page with a fired alert and of the summary page with a comparison in
# <build>/test-artifacts/.
find_program(TAVRIN_NODE_FOR_E2E node)
if(TARGET tavrin AND TAVRIN_NODE_FOR_E2E)
  add_test(NAME e2e_alerts_compare
           COMMAND ${TAVRIN_NODE_FOR_E2E} --experimental-websocket ${CMAKE_CURRENT_SOURCE_DIR}/alerts_compare.mjs
                   $<TARGET_FILE:tavrin> ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/test-artifacts)
  set_tests_properties(e2e_alerts_compare PROPERTIES
    LABELS e2e TIMEOUT 600
    ENVIRONMENT "TAVRIN_PYTHON=${TAVRIN_PYTHON}")
endif()
