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

# Scheduling hints for `ctest -j`. `make test` runs several tests per core (see the Makefile), since
# most of them wait on time-outs and simulated phones. A BUSY test keeps about a core busy (a real
# window, a browser, the front end's tools): it takes one of the "busy" slots that the Makefile's
# resource file grants, one per core (plain `ctest` ignores them). COST is a test's usual length in
# seconds: without timings from an earlier run, ctest starts the longest first.
# tavrin_test_schedule(<test>... [BUSY] [COST s]) for tests added with add_test.
function(tavrin_test_schedule)
  cmake_parse_arguments(S "BUSY" "COST" "" ${ARGN})
  set(properties)
  if(S_BUSY)
    list(APPEND properties RESOURCE_GROUPS busy:1)
  endif()
  if(S_COST)
    list(APPEND properties COST ${S_COST})
  endif()
  if(properties)
    set_tests_properties(${S_UNPARSED_ARGUMENTS} PROPERTIES ${properties})
  endif()
endfunction()

# tavrin_add_gtest(<executable> LABEL <area> SOURCES ... LIBS ... [ENV k=v ...] [TIMEOUT s] [COST s] [TSAN])
# Every test case becomes its own CTest test carrying the label of its source folder (and the COST
# of the executable's longest case); TSAN also builds and runs the executable in the ThreadSanitizer
# build, which builds nothing else.
function(tavrin_add_gtest name)
  cmake_parse_arguments(T "TSAN" "LABEL;TIMEOUT;COST" "SOURCES;LIBS;ENV" ${ARGN})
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
  if(T_TSAN)
    add_dependencies(tsan_tests ${name})
  endif()
  # The discovery script flattens list values, so each property gets exactly one value here.
  set(properties LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    list(LENGTH T_ENV env_count)
    if(env_count GREATER 1)
      message(FATAL_ERROR "tavrin_add_gtest(${name}): give at most one ENV entry")
    endif()
    list(APPEND properties ENVIRONMENT ${T_ENV})
  endif()
  if(T_COST)
    list(APPEND properties COST ${T_COST})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
