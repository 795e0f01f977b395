# libFuzzer targets: fuzz/<Name>.cpp, each with the plain C++ sources it needs.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz targets need clang++ (CMAKE_CXX_COMPILER=clang++)")
endif()
set(fuzz_flags -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
function(zudev_fuzz_target name)
  add_executable(${name} fuzz/${name}.cpp ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${fuzz_flags})
  target_link_options(${name} PRIVATE ${fuzz_flags})
endfunction()
zudev_fuzz_target(LzfseDecodeFuzz src/model/Lzfse.cpp)

# The terminal's own code is built with the sanitizers; Qt's core and libvterm are the system's.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
zudev_fuzz_target(TerminalEmulatorFuzz src/runtime/TerminalEmulator.cpp src/runtime/TerminalSequenceGuard.cpp)
target_link_libraries(TerminalEmulatorFuzz PRIVATE Qt6::Core PkgConfig::VTERM)
