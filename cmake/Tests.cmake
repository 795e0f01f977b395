# One GoogleTest executable for the whole suite; CTest runs each test in its own process,
# so every test starts with a fresh sandboxed HOME and XDG folders.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE ZUDEV_TEST_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/tests/*.cpp ${CMAKE_SOURCE_DIR}/tests/*.h)
add_executable(zudev_tests ${ZUDEV_TEST_SOURCES})
target_include_directories(zudev_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(zudev_tests PRIVATE zudev zudevplugin Qt6::Test GTest::gtest GTest::gmock)
target_compile_definitions(zudev_tests PRIVATE
    ZUDEV_TESTDATA_DIR="${ZUDEV_TESTDATA_DIR}"
    ZUDEV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZUDEV_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_precompile_headers(zudev_tests REUSE_FROM zudev)

gtest_discover_tests(zudev_tests
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "-Remote*"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
# Suites named Remote… reach the test sshd (tests/fixtures/sshd), which they start themselves.
gtest_discover_tests(zudev_tests
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "Remote*"
    TEST_LIST zudev_remote_tests
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 LABELS ssh)

# The fuzz targets are built with clang in a tree of their own; this test keeps them building
# and gives each a short run over the reference vectors.
find_program(CLANGXX_PROGRAM clang++)
if(CLANGXX_PROGRAM)
  add_test(NAME fuzz_targets
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-fuzzers ${CMAKE_BINARY_DIR}/fuzz 5)
  set_tests_properties(fuzz_targets PROPERTIES TIMEOUT 600 LABELS fuzz)
endif()

# The Python scripts shipped in share/zudev, tested on their own with the standard library.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(script_test remote_turn zudev_conversations openrouter_agent)
  add_test(NAME python_${script_test}
           COMMAND ${Python3_EXECUTABLE} -m unittest -v test_${script_test}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/scripts)
  set_tests_properties(python_${script_test} PROPERTIES
      ENVIRONMENT "ZUDEV_SCRIPTS_DIR=${CMAKE_BINARY_DIR}/share/zudev;PYTHONDONTWRITEBYTECODE=1" TIMEOUT 300)
endforeach()

# Tests that need a real X server share one Xvfb per run (tests/fixtures/xvfb): add
# FIXTURES_REQUIRED xvfb and read the display from ${ZUDEV_XVFB_STATE}/display.
set(ZUDEV_XVFB_STATE ${CMAKE_BINARY_DIR}/xvfb)
add_test(NAME xvfb_start COMMAND ${CMAKE_SOURCE_DIR}/tests/fixtures/xvfb/start ${ZUDEV_XVFB_STATE})
add_test(NAME xvfb_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/fixtures/xvfb/stop ${ZUDEV_XVFB_STATE})
set_tests_properties(xvfb_start PROPERTIES FIXTURES_SETUP xvfb TIMEOUT 60)
set_tests_properties(xvfb_stop PROPERTIES FIXTURES_CLEANUP xvfb TIMEOUT 60)

# The built program as a user starts it: its main window maps and draws on the X server.
add_test(NAME main_window_on_x11
         COMMAND ${Python3_EXECUTABLE} -m unittest -v test_main_window
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/app)
set_tests_properties(main_window_on_x11 PROPERTIES
    FIXTURES_REQUIRED xvfb TIMEOUT 300
    ENVIRONMENT "ZUDEV_EXECUTABLE=$<TARGET_FILE:Zudev>;ZUDEV_XVFB_STATE=${ZUDEV_XVFB_STATE};PYTHONDONTWRITEBYTECODE=1")
