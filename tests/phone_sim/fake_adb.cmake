# tavrin_fake_adb_beside(<test-target>)
# Gives a test executable a folder of its own with the fake adb as platform-tools/adb beside it,
# where the program looks for adb first. The adb path is resolved once per process, so a test
# executable uses either the fake or the real adb, never both. The fake's behaviour is chosen
# per test through TAVRIN_FAKE_ADB_* environment variables (see tests/phone_sim/README.md).
include_guard(GLOBAL)

function(tavrin_fake_adb_beside target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.d)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/platform-tools
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/tests/phone_sim/fake_adb ${dir}/platform-tools/adb
    VERBATIM)
  target_compile_definitions(${target} PRIVATE
    TAVRIN_FAKE_ADB_PATH="${dir}/platform-tools/adb")
endfunction()
