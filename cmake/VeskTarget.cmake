# One library target per folder, its tests beside it.
#
#   vesk_library(<name> [DEPS <targets...>] [TEST_DEPS <targets...>] [SOURCES <files...>])
#
# Without SOURCES the folder's *.cpp files that do not end in _test.cpp form the library; its
# *_test.cpp files form one GoogleTest executable <name>_tests registered with ctest; files under
# bench/ form one Google Benchmark executable <name>_bench when VESK_BENCHMARKS is on.
# The folder itself is the include root of the target: code includes "foundation/astring.h".

function(vesk_apply_warnings target)
  target_compile_options(${target} PRIVATE ${VESK_WARNING_FLAGS})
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
    vesk_apply_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()

  if(VESK_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} vesk_test_support GTest::gtest_main GTest::gmock)
    vesk_apply_warnings(${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endif()

  if(VESK_BENCHMARKS AND benches)
    add_executable(${name}_bench ${benches})
    target_link_libraries(${name}_bench PRIVATE ${name} ${ARG_TEST_DEPS} benchmark::benchmark_main)
    vesk_apply_warnings(${name}_bench)
  endif()
endfunction()
