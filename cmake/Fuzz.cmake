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
zudev_fuzz_target(DiffPartsFuzz src/code/DiffParts.cpp)
target_link_libraries(DiffPartsFuzz PRIVATE Qt6::Core)

# The parsers of git output, stored text and agent text. Reading a command's output links the
# code that runs it, though no target runs one.
find_package(ZLIB REQUIRED)
set(zudev_fuzz_commands src/code/ProjectCommands.cpp src/runtime/Utilities.cpp src/runtime/UtilitiesProcess.cpp
    src/runtime/UtilitiesSSH.cpp src/runtime/ChildProcess.cpp src/runtime/CloudSSHRoutes.cpp src/platform/Paths.cpp
    src/platform/Identifiers.cpp src/model/ZudevError.cpp)
zudev_fuzz_target(GitRecordsFuzz src/code/GitRecords.cpp ${zudev_fuzz_commands})
target_link_libraries(GitRecordsFuzz PRIVATE Qt6::Core)
zudev_fuzz_target(ChangeStatsFuzz src/code/ChangeStats.cpp src/code/GitRecords.cpp ${zudev_fuzz_commands})
target_link_libraries(ChangeStatsFuzz PRIVATE Qt6::Core)
zudev_fuzz_target(CloudSSHRoutesFuzz ${zudev_fuzz_commands})
target_link_libraries(CloudSSHRoutesFuzz PRIVATE Qt6::Core)
zudev_fuzz_target(ArchivedTextCodecFuzz src/model/ArchivedTextCodec.cpp src/model/Lzfse.cpp)
target_link_libraries(ArchivedTextCodecFuzz PRIVATE Qt6::Core)
zudev_fuzz_target(TurnTextFileFuzz src/model/TurnTextFile.cpp src/model/ZudevError.cpp src/platform/Utf8.cpp)
target_link_libraries(TurnTextFileFuzz PRIVATE Qt6::Core ZLIB::ZLIB)
zudev_fuzz_target(MessageMarkdownFuzz src/state/MessageMarkdown.cpp src/platform/Graphemes.cpp src/state/LocalMedia.cpp
                  src/platform/Utf8.cpp ${zudev_fuzz_commands})
target_link_libraries(MessageMarkdownFuzz PRIVATE Qt6::Core)
# Whether a link may be opened is asked of the app's opener, which lives beside the desktop services.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
zudev_fuzz_target(InlineMarkdownFuzz src/window/MessageMarkdownInline.cpp src/app/ExternalUrlOpener.cpp src/platform/Utf8.cpp)
target_link_libraries(InlineMarkdownFuzz PRIVATE Qt6::Gui)
