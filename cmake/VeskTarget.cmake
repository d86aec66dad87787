# One library target per folder, its tests beside it.
#
#   vesk_library(<name> [DEPS <targets...>] [TEST_DEPS <targets...>] [SOURCES <files...>])
#
# Without SOURCES the folder's *.cpp files that do not end in _test.cpp form the library; its
# *_test.cpp files form one GoogleTest executable <name>_tests registered with ctest; files under
# bench/ form one Google Benchmark executable <name>_bench when VESK_BENCHMARKS is on.
# The folder itself is the include root of the target: code includes "foundation/astring.h".
#
# Build cost: test code (targets made here and those passed to vesk_test_target) reuses one
# precompiled header and is compiled with less optimisation than the product. See "Build cost" in
# the README.

function(vesk_apply_warnings target)
  target_compile_options(${target} PRIVATE ${VESK_WARNING_FLAGS})
endfunction()

# The precompiled header of test code: GoogleTest and the standard headers most test files parse.
# Project headers stay out: editing one then rebuilds only the files that include it.
set(VESK_PCH_TEST_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstring> <deque> <fstream>
  <functional> <map> <memory> <mutex> <optional> <sstream> <string> <string_view> <thread>
  <unordered_map> <utility> <vector> <gtest/gtest.h>)

# Test code (the *_test.cpp files and test-support) is compiled with -O1: most of a test file's
# compile time is spent optimising code that runs once. Debug builds keep their own level.
set(VESK_TEST_OPTIMIZE $<$<NOT:$<CONFIG:Debug>>:-O1>)

# The precompiled header is compiled once, in a small host target made on first use with the
# flags of the test targets, and every test target reuses it. A header that does not fit a target's
# flags is an error (-Winvalid-pch with -Werror), never a silent slow build.
function(vesk_test_pch_host out)
  set(host vesk_test_pch)
  if(NOT TARGET ${host})
    add_library(${host} OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch_host.cpp)
    target_include_directories(${host} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${host} PRIVATE GTest::gtest Threads::Threads)
    vesk_apply_warnings(${host})
    target_compile_options(${host} PRIVATE ${VESK_TEST_OPTIMIZE})
    target_precompile_headers(${host} PRIVATE ${VESK_PCH_TEST_HEADERS})
  endif()
  set(${out} ${host} PARENT_SCOPE)
endfunction()

# Product code: warnings. No precompiled header here: through one, g++ 12 at -O2 and above
# reports libstdc++'s own false -Warray-bounds warnings in ordinary code (a push_back of a string
# literal), which its system-header rule silences otherwise. Unity batches are not used either:
# file-local names (kLogDbgNet, kMaxChunk, ...) repeat across a folder's files.
function(vesk_product_target target)
  vesk_apply_warnings(${target})
endfunction()

# Test code: warnings, the test optimisation level and the test precompiled header.
function(vesk_test_target target)
  vesk_apply_warnings(${target})
  target_compile_options(${target} PRIVATE ${VESK_TEST_OPTIMIZE})
  if(VESK_PCH)
    vesk_test_pch_host(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()

function(vesk_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB benches CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp")

  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
    vesk_product_target(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()

  if(VESK_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} vesk_test_support GTest::gtest_main GTest::gmock)
    vesk_test_target(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endif()

  if(VESK_BENCHMARKS AND benches)
    add_executable(${name}_bench ${benches})
    target_link_libraries(${name}_bench PRIVATE ${name} ${ARG_TEST_DEPS} benchmark::benchmark_main)
    vesk_apply_warnings(${name}_bench)
  endif()
endfunction()
