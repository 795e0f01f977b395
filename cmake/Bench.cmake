# Benchmarks: one executable per bench/*.cpp, built by `make bench`, never by `make test`.
find_package(benchmark REQUIRED)
file(GLOB ZUDEV_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
add_custom_target(benchmarks)
foreach(source ${ZUDEV_BENCH_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} EXCLUDE_FROM_ALL ${source})
  target_link_libraries(${name} PRIVATE zudev zudevplugin Qt6::Test benchmark::benchmark_main)
  # The tests' small measuring helpers (tests/support) serve the benchmarks too.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE ZUDEV_TESTDATA_DIR="${ZUDEV_TESTDATA_DIR}"
                                            ZUDEV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_precompile_headers(${name} REUSE_FROM zudev)
  add_dependencies(benchmarks ${name})
endforeach()

# Deskhand's benchmark runs its own X display with the tests' window program.
target_link_libraries(DeskhandBench PRIVATE deskhandcore)
target_compile_definitions(DeskhandBench PRIVATE ZUDEV_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(DeskhandBench deskhand-target)

# The composer's benchmark loads the interface's QML module.
target_link_libraries(ComposerBench PRIVATE zudevplugin)

# The turn-writes harness runs the built application itself.
target_compile_definitions(AppTurnWritesBench PRIVATE ZUDEV_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(AppTurnWritesBench Zudev)

# StartupBench's floor: a bare Qt Quick window in an executable that links Qt alone.
add_executable(BareQuickWindow EXCLUDE_FROM_ALL bench/bare/BareQuickWindow.cpp)
target_link_libraries(BareQuickWindow PRIVATE Qt6::Quick)
add_dependencies(StartupBench BareQuickWindow)
target_compile_definitions(StartupBench PRIVATE ZUDEV_BARE_WINDOW="$<TARGET_FILE:BareQuickWindow>")

# LzfseBench times a reference liblzfse beside our codec when one is found or named
# (-DZUDEV_LZFSE_REFERENCE=/path/to/liblzfse.a); without it the bench measures ours alone.
find_library(ZUDEV_LZFSE_REFERENCE NAMES lzfse DOC "Reference liblzfse for LzfseBench (optional)")
if(ZUDEV_LZFSE_REFERENCE)
  target_link_libraries(LzfseBench PRIVATE ${ZUDEV_LZFSE_REFERENCE})
  target_compile_definitions(LzfseBench PRIVATE ZUDEV_LZFSE_REFERENCE)
endif()
