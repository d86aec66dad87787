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

# The precompiled headers: the standard headers most files parse, and GoogleTest for test code.
# Project headers stay out: editing one then rebuilds only the files that include it.
set(VESK_PCH_PRODUCT_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <filesystem> <fstream> <functional> <future> <limits> <map> <memory> <mutex>
  <optional> <set> <sstream> <string> <string_view> <thread> <type_traits> <unordered_map> <utility>
  <vector>)
set(VESK_PCH_TEST_HEADERS ${VESK_PCH_PRODUCT_HEADERS} <gtest/gtest.h>)

# Product code uses a precompiled header only below -O2: through one, g++ 12 at -O2 and above
# reports libstdc++'s own false -Warray-bounds warnings in ordinary code (a push_back of a string
# literal), which its system-header rule silences otherwise.
if(VESK_PCH AND CMAKE_BUILD_TYPE MATCHES "^(Check|Debug)$")
  set(VESK_PRODUCT_PCH ON)
else()
  set(VESK_PRODUCT_PCH OFF)
endif()

# At -O1, and more so through a precompiled header, g++ 12 reports libstdc++'s own code (a string's
# operator+, a moved optional vector) as out of bounds, overflowing or maybe uninitialised. These warnings
# need optimisation to work at all; the Check build's product code leaves them to the Release build,
# which has no precompiled header and optimises fully.
if(CMAKE_BUILD_TYPE STREQUAL "Check" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(VESK_CHECK_PRODUCT_FLAGS -Wno-array-bounds -Wno-stringop-overflow -Wno-maybe-uninitialized)
else()
  set(VESK_CHECK_PRODUCT_FLAGS "")
endif()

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

# The product's precompiled header, compiled once in a host target with the product's flags.
function(vesk_product_pch_host out)
  set(host vesk_product_pch)
  if(NOT TARGET ${host})
    add_library(${host} OBJECT ${PROJECT_SOURCE_DIR}/cmake/product_pch_host.cpp)
    target_include_directories(${host} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${host} PRIVATE Threads::Threads)
    vesk_apply_warnings(${host})
    target_compile_options(${host} PRIVATE ${VESK_CHECK_PRODUCT_FLAGS})
    target_precompile_headers(${host} PRIVATE ${VESK_PCH_PRODUCT_HEADERS})
  endif()
  set(${out} ${host} PARENT_SCOPE)
endfunction()

# Product code: warnings, and the precompiled header where it is used (the product's, or the host
# named as a second argument). Unity batches are not used: file-local names (kLogDbgNet, kMaxChunk,
# ...) repeat across a folder's files.
function(vesk_product_target target)
  vesk_apply_warnings(${target})
  target_compile_options(${target} PRIVATE ${VESK_CHECK_PRODUCT_FLAGS})
  if(VESK_PRODUCT_PCH)
    if(ARGC GREATER 1)
      set(host ${ARGV1})
    else()
      vesk_product_pch_host(host)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()

# Test code: warnings, the test optimisation level and the test precompiled header (or the host
# named as a second argument).
function(vesk_test_target target)
  vesk_apply_warnings(${target})
  target_compile_options(${target} PRIVATE ${VESK_TEST_OPTIMIZE})
  if(VESK_PCH)
    if(ARGC GREATER 1)
      set(host ${ARGV1})
    else()
      vesk_test_pch_host(host)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()

# Test files are compiled in batches: one translation unit includes up to VESK_TEST_BATCH test files
# of one executable. The files of a test executable share most headers and template instances, so a
# batch compiles two to three times faster than its files one by one; a change to one file
# recompiles its batch. The batch files include the test files by paths relative to themselves, so
# that the objects of every checkout match in the compiler cache. Names local to a test file must
# therefore be unique within its executable.
set(VESK_TEST_BATCH 8 CACHE STRING "Test files per translation unit (1: each file alone)")

function(vesk_test_batches out)
  set(files ${ARGN})
  list(LENGTH files count)
  if(VESK_TEST_BATCH LESS_EQUAL 1 OR count LESS 2)
    set(${out} ${files} PARENT_SCOPE)
    return()
  endif()
  list(SORT files)
  set(result "")
  math(EXPR last "${count} - 1")
  foreach(start RANGE 0 ${last} ${VESK_TEST_BATCH})
    list(SUBLIST files ${start} ${VESK_TEST_BATCH} members)
    set(text "")
    foreach(file IN LISTS members)
      file(RELATIVE_PATH relative "${CMAKE_CURRENT_BINARY_DIR}/test_batches" "${file}")
      string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    math(EXPR index "${start} / ${VESK_TEST_BATCH}")
    set(batch "${CMAKE_CURRENT_BINARY_DIR}/test_batches/batch_${index}.cpp")
    file(CONFIGURE OUTPUT "${batch}" CONTENT "${text}" @ONLY)
    list(APPEND result "${batch}")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# PRODUCT_PCH and TEST_PCH name other precompiled-header hosts than the shared ones (the plug-ins').
function(vesk_library name)
  cmake_parse_arguments(ARG "" "PRODUCT_PCH;TEST_PCH" "DEPS;TEST_DEPS;SOURCES" ${ARGN})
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
    vesk_product_target(${name} ${ARG_PRODUCT_PCH})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  # The benchmarks' links, for the include check (cmake/VeskLayers.cmake).
  set_property(TARGET ${name} PROPERTY VESK_TEST_DEPS ${ARG_TEST_DEPS})

  if(VESK_TESTS AND tests)
    vesk_test_batches(test_sources ${tests})
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} vesk_test_support GTest::gtest_main GTest::gmock)
    vesk_test_target(${name}_tests ${ARG_TEST_PCH})
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endif()

  if(VESK_BENCHMARKS AND benches)
    add_executable(${name}_bench ${benches})
    target_link_libraries(${name}_bench PRIVATE ${name} ${ARG_TEST_DEPS} benchmark::benchmark_main)
    vesk_apply_warnings(${name}_bench)
  endif()
endfunction()

# Helpers that only tests use, in the testing/ folder of a library, shared with the tests of other
# folders: a header-only target of their own that only test executables link (through TEST_DEPS),
# so that no product target can include them. Helpers that only the folder's own tests use need no
# target. Made only when tests or benchmarks are built.
#
#   vesk_testing_library(<name> [DEPS <targets...>])
function(vesk_testing_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT (VESK_TESTS OR VESK_BENCHMARKS))
    return()
  endif()
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} INTERFACE ${ARG_DEPS} vesk_test_support GTest::gtest Threads::Threads)
  set_property(TARGET ${name} PROPERTY VESK_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}/testing")
endfunction()
