# One GoogleTest executable for the whole suite; CTest runs each test in its own process,
# so every test starts with a fresh sandboxed HOME and XDG folders.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE ZUDEV_TEST_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/tests/*.cpp ${CMAKE_SOURCE_DIR}/tests/*.h)
# Programs the tests start (tests/fixtures) are executables of their own, and so are the tests
# of Deskhand's own code (tests/deskhand/core), which share no library with Zudev's.
list(FILTER ZUDEV_TEST_SOURCES EXCLUDE REGEX "/tests/(fixtures|deskhand/core|cloud/sync-probe)/")
add_executable(zudev_tests ${ZUDEV_TEST_SOURCES})
target_include_directories(zudev_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(zudev_tests PRIVATE zudev zudevplugin Qt6::Test GTest::gtest GTest::gmock)
# The window tests wait for pending polishes; link only, so the tests keep the library's compile flags.
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
target_link_libraries(zudev_tests PRIVATE $<LINK_ONLY:Qt6::QuickTest>)
# md4c only as an independent reading of inline Markdown; libheif to write HEIC and AVIF samples.
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
target_link_libraries(zudev_tests PRIVATE PkgConfig::MD4C PkgConfig::LIBHEIF)
# Qt Multimedia to ask whether the machine has a microphone.
target_link_libraries(zudev_tests PRIVATE Qt6::Multimedia)
target_compile_definitions(zudev_tests PRIVATE
    ZUDEV_TESTDATA_DIR="${ZUDEV_TESTDATA_DIR}"
    ZUDEV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZUDEV_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_precompile_headers(zudev_tests REUSE_FROM zudev)
# The window tests leave their pictures here; most save without making the folder first.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/screenshots)

# The chat-sync client without a window that the cloud kill tests start and SIGKILL (and that
# signs a development server's account in for `make run`).
add_executable(sync-probe ${CMAKE_SOURCE_DIR}/tests/cloud/sync-probe/sync-probe.cpp)
target_link_libraries(sync-probe PRIVATE zudev)
add_dependencies(zudev_tests sync-probe)

# Every parameterised suite names its cases; NO_PRETTY_VALUES keeps the parameter's raw bytes
# out of the CTest names.
gtest_discover_tests(zudev_tests
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    TEST_FILTER "-Remote*:X11*:SystemLocale*:ChineseLocale*"
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
# Suites named SystemLocale… read the system's region format: each runs under two of them. One
# variable only, as for the Chinese suite below: a list of them would not reach the test.
foreach(region fr_FR en_US)
  gtest_discover_tests(zudev_tests
      DISCOVERY_MODE PRE_TEST
      NO_PRETTY_VALUES
      TEST_FILTER "SystemLocale*"
      TEST_SUFFIX ".${region}"
      TEST_LIST zudev_locale_tests_${region}
      PROPERTIES ENVIRONMENT "LC_ALL=${region}.UTF-8" TIMEOUT 300)
endforeach()
# Suites named ChineseLocale… run with the system's language Chinese, whose font configuration
# puts its CJK faces first. One variable only: the properties are read as pairs, so a list of
# variables would not reach the test (the test program draws offscreen by itself).
gtest_discover_tests(zudev_tests
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    TEST_FILTER "ChineseLocale*"
    TEST_LIST zudev_chinese_locale_tests
    PROPERTIES ENVIRONMENT "LC_ALL=zh_CN.UTF-8" TIMEOUT 300)
# Suites named Remote… reach the test sshd (tests/fixtures/sshd), which they start themselves.
gtest_discover_tests(zudev_tests
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    TEST_FILTER "Remote*"
    TEST_LIST zudev_remote_tests
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 LABELS ssh)

# Suites named X11… act on a desktop: their own Xvfb of the fixture above, with openbox as its
# window manager (fixture x11_desktop). They hold its lock, so none shares the screen, pointer or
# keyboard focus with another; support/X11Display.h gives them the display.
set(ZUDEV_X11_STATE ${CMAKE_BINARY_DIR}/x11-desktop)
add_test(NAME x11_desktop_start
         COMMAND ${CMAKE_SOURCE_DIR}/tests/fixtures/xvfb/start ${ZUDEV_X11_STATE} 1280x1024x24 openbox)
add_test(NAME x11_desktop_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/fixtures/xvfb/stop ${ZUDEV_X11_STATE})
set_tests_properties(x11_desktop_start PROPERTIES FIXTURES_SETUP x11_desktop TIMEOUT 60)
set_tests_properties(x11_desktop_stop PROPERTIES FIXTURES_CLEANUP x11_desktop TIMEOUT 60)
gtest_discover_tests(zudev_tests
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    TEST_FILTER "X11*"
    TEST_LIST zudev_x11_tests
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300 LABELS x11
               FIXTURES_REQUIRED x11_desktop RESOURCE_LOCK x11_desktop)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/X11Display.cpp TARGET_DIRECTORY zudev_tests
                            PROPERTIES COMPILE_DEFINITIONS "ZUDEV_X11_STATE=\"${ZUDEV_X11_STATE}\"")

# The window Deskhand's tests act on: plain Xlib, beside the test binary.
find_package(X11 REQUIRED)
add_executable(deskhand-target ${CMAKE_SOURCE_DIR}/tests/fixtures/x11/deskhand-target.cpp)
target_link_libraries(deskhand-target PRIVATE X11::X11)
add_dependencies(zudev_tests deskhand-target Deskhand)

# Deskhand's protocol, tools and capture folder on a desktop held in memory.
file(GLOB DESKHAND_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/deskhand/core/*.cpp
     ${CMAKE_SOURCE_DIR}/tests/deskhand/core/*.h)
add_executable(deskhand_tests ${DESKHAND_TEST_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/Sandbox.cpp)
target_include_directories(deskhand_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(deskhand_tests PRIVATE deskhandcore zudev GTest::gtest)
target_compile_definitions(deskhand_tests PRIVATE ZUDEV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(deskhand_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)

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
foreach(script_test remote_turn zudev_conversations openrouter_agent cloud_skills_installer)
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

# Every test's CTest name says which case it runs.
add_test(NAME test_names_name_their_cases COMMAND ${CMAKE_CTEST_COMMAND} -N WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(test_names_name_their_cases PROPERTIES FAIL_REGULAR_EXPRESSION "GetParam|[0-9]+-byte object")
