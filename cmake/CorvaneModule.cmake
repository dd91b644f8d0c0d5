include(${CMAKE_CURRENT_LIST_DIR}/GTestSuites.cmake)

# corvane_module(<name> [DEPS libs...] [TEST_DEPS libs...] [PCH headers...] [APART files...])
#
# One static library corvane_<name> from the folder's *.cpp files, and one
# GoogleTest binary corvane_<name>_tests from its *_test.cpp files, whose suites are its tests.
# Sources are globbed so that adding a file needs no edit here. Files named APART (in the folder)
# are left out of the library, for a target of the folder's own to compile.
# GCC 12 reports false positives from inlined libstdc++ string code at -O2 and above
# (stringop-overflow, stringop-overread, restrict, array-bounds); they stay warnings, not errors.
set(CORVANE_WARNINGS -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND CORVANE_WARNINGS -Wno-error=stringop-overflow -Wno-error=stringop-overread -Wno-error=restrict
       -Wno-error=array-bounds)
endif()

# Test code itself goes without UndefinedBehaviorSanitizer: it checks the product's code, which
# keeps both sanitizers, and took a third of the time of compiling the tests. AddressSanitizer
# stays, so that a test's own memory errors still fail it.
if(CORVANE_SANITIZE)
  set(CORVANE_TEST_OPTIONS -fno-sanitize=undefined)
endif()

# One precompiled GoogleTest header for the test binaries, built once instead of once a folder;
# a folder with precompiled headers of its own builds its own.
if(CORVANE_BUILD_TESTS)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test_pch.cpp CONTENT "")
  add_library(corvane_test_pch STATIC ${CMAKE_BINARY_DIR}/test_pch.cpp)
  # Folders whose libraries come through pkg-config compile with -pthread; a header precompiled
  # without it is refused there, so every test compiles with it.
  target_compile_options(corvane_test_pch PRIVATE ${CORVANE_WARNINGS} ${CORVANE_TEST_OPTIONS} -pthread)
  target_link_libraries(corvane_test_pch PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(corvane_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endif()

# The standard headers that nearly every file includes, precompiled once for the product's
# libraries and programs: parsing them was half the time of compiling a batch. A folder with
# precompiled headers of its own adds them to its own. -Winvalid-pch makes a header that a
# target's flags cannot use fail the build instead of being parsed again in silence.
set(CORVANE_COMMON_HEADERS <algorithm> <array> <atomic> <chrono> <cstdint> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <stdexcept> <string> <string_view> <system_error>
    <unordered_map> <unordered_set> <utility> <variant> <vector>)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/common_pch.cpp CONTENT "")
add_library(corvane_common_pch STATIC ${CMAKE_BINARY_DIR}/common_pch.cpp)
target_compile_options(corvane_common_pch PRIVATE ${CORVANE_WARNINGS} -pthread)
target_precompile_headers(corvane_common_pch PRIVATE ${CORVANE_COMMON_HEADERS})

function(corvane_common_headers target)
  target_compile_options(${target} PRIVATE -pthread -Winvalid-pch)
  target_precompile_headers(${target} REUSE_FROM corvane_common_pch)
endfunction()

function(corvane_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;PCH;APART" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources ${all_sources})
  set(test_sources ${all_sources})
  list(FILTER lib_sources EXCLUDE REGEX "_test\\.cpp$")
  list(TRANSFORM M_APART PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(REMOVE_ITEM lib_sources ${M_APART})
  list(FILTER test_sources INCLUDE REGEX "_test\\.cpp$")

  if(NOT lib_sources)
    # A folder whose code is still all headers.
    set(lib_sources ${CMAKE_CURRENT_BINARY_DIR}/empty_module.cpp)
    file(WRITE ${lib_sources} "")
  endif()

  set(lib corvane_${name})
  add_library(${lib} STATIC ${lib_sources})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${lib} PRIVATE ${CORVANE_WARNINGS})
  target_link_libraries(${lib} PUBLIC ${M_DEPS})
  if(M_PCH)
    target_precompile_headers(${lib} PRIVATE ${CORVANE_COMMON_HEADERS} ${M_PCH})
  else()
    corvane_common_headers(${lib})
  endif()

  if(CORVANE_BUILD_TESTS AND test_sources)
    set(tests ${lib}_tests)
    add_executable(${tests} ${test_sources})
    set_target_properties(${tests} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_options(${tests} PRIVATE ${CORVANE_WARNINGS} ${CORVANE_TEST_OPTIONS})
    target_link_libraries(${tests} PRIVATE ${lib} corvane_test_support ${M_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    if(M_PCH)
      target_precompile_headers(${tests} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${M_PCH})
    else()
      target_compile_options(${tests} PRIVATE -pthread)
      target_precompile_headers(${tests} REUSE_FROM corvane_test_pch)
    endif()
    corvane_discover_suites(${tests} ENVIRONMENT "CORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# corvane_program_test(<name> <source> [more sources...] PROGRAMS targets... [DEFINES defs...] [DEPS libs...]):
# a GoogleTest binary in tests/ that runs the given programs as processes of their own. Its
# cases are tests of their own: each takes seconds and may start servers, so each has its own
# limit and shows on its own in a run's summary.
function(corvane_program_test name source)
  cmake_parse_arguments(P "" "" "PROGRAMS;DEFINES;DEPS" ${ARGN})
  add_executable(${name} ${source} ${P_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS} ${CORVANE_TEST_OPTIONS} -pthread)
  target_compile_definitions(${name} PRIVATE ${P_DEFINES})
  target_link_libraries(${name} PRIVATE ${P_DEPS} corvane_test_support GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM corvane_test_pch)
  add_dependencies(${name} ${P_PROGRAMS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# corvane_tool(<name> <sources...> DEPS libs...): an executable in bin/.
function(corvane_tool name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${CORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_DEPS})
  corvane_common_headers(${name})
endfunction()
