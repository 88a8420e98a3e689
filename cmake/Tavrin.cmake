# tavrin_add_library(<folder-name> SOURCES ... DEPS ...)
# Library target tavrin_<name>; includes are rooted at src/ ("records/json.h").
function(tavrin_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tavrin_${name} STATIC ${L_SOURCES})
  target_include_directories(tavrin_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tavrin_${name} PUBLIC ${L_DEPS} Threads::Threads PRIVATE tavrin_warnings)
endfunction()

# Targets that the ThreadSanitizer build compiles and runs (tests added with TSAN), and the fuzzers.
add_custom_target(tsan_tests)
add_custom_target(fuzz_targets)

# tavrin_add_gtest(<executable> LABEL <area> SOURCES ... LIBS ... [ENV k=v ...] [TIMEOUT s] [TSAN])
# Every test case becomes its own CTest test carrying the label of its source folder;
# TSAN also runs the executable in the ThreadSanitizer build (label "tsan").
function(tavrin_add_gtest name)
  cmake_parse_arguments(T "TSAN" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "tavrin_add_gtest(${name}) needs a LABEL")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock tavrin_warnings)
  target_compile_definitions(${name} PRIVATE
    TAVRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAVRIN_PYTHON="${TAVRIN_PYTHON}")
  set(labels ${T_LABEL})
  if(T_TSAN)
    list(APPEND labels tsan)
    add_dependencies(tsan_tests ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
endfunction()
