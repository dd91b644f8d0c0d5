# corvane_discover_suites(<target> [ENVIRONMENT vars...]): one CTest test per GoogleTest suite of
# the target, run as `<binary> --gtest_filter=<suite>.*`, found after each link as
# gtest_discover_tests finds cases.
#
# A test process under the sanitizers costs about half a second of processor time to start and
# end; one process per case made that over twenty minutes of a test run. The cases of a suite
# share a fixture and run in one process as gtest runs them anyway; a failing case is named in
# the suite's output.
function(corvane_discover_suites target)
  cmake_parse_arguments(D "" "" "ENVIRONMENT" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD BYPRODUCTS "${list_file}"
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>" -D "LIST_FILE=${list_file}"
            -D "TEST_ENVIRONMENT=${D_ENVIRONMENT}" -P "${PROJECT_SOURCE_DIR}/cmake/GTestSuitesList.cmake"
    VERBATIM)
  file(WRITE "${include_file}" "if(EXISTS \"${list_file}\")\n  include(\"${list_file}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
