# The C++ fixture that starts the simulated phone; the tests and the device benchmark link it,
# so it is defined wherever either is built, once.
if(NOT TARGET tavrin_phone_sim_fixture)
  add_library(tavrin_phone_sim_fixture STATIC
    ${CMAKE_CURRENT_LIST_DIR}/phone_sim.cpp ${CMAKE_CURRENT_LIST_DIR}/collector_phone.cpp)
  target_include_directories(tavrin_phone_sim_fixture PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(tavrin_phone_sim_fixture PRIVATE
    TAVRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAVRIN_PYTHON="${TAVRIN_PYTHON}")
  target_link_libraries(tavrin_phone_sim_fixture PUBLIC Threads::Threads PRIVATE tavrin_warnings)
endif()
