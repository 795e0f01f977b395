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

# The agents' output. Each lists the app's sources its parser reaches: the bounded texts come with
# the prompt helpers (and theirs, the ssh ones), Date::now() with the clock.
zudev_fuzz_target(RavevEventMappingFuzz src/runtime/RavevEventMapping.cpp src/runtime/PromptAssembly.cpp
                  src/runtime/Resources.cpp src/runtime/Utilities.cpp src/runtime/UtilitiesSSH.cpp
                  src/runtime/CloudSSHRoutes.cpp src/platform/Paths.cpp src/platform/Graphemes.cpp
                  src/platform/Identifiers.cpp src/platform/Numbers.cpp src/platform/Date.cpp
                  src/platform/Clock.cpp src/model/ZudevError.cpp)
target_link_libraries(RavevEventMappingFuzz PRIVATE Qt6::Core)
zudev_fuzz_target(ClaudeSetupOutputFuzz src/state/ClaudeSetupOutputParser.cpp)
target_link_libraries(ClaudeSetupOutputFuzz PRIVATE Qt6::Core)
zudev_fuzz_target(LineAssemblerFuzz)
target_link_libraries(LineAssemblerFuzz PRIVATE Qt6::Core)
zudev_fuzz_target(RavevRolloutScannerFuzz src/runtime/RavevRolloutScanner.cpp src/platform/Date.cpp
                  src/platform/Clock.cpp)
target_link_libraries(RavevRolloutScannerFuzz PRIVATE Qt6::Core)
# The app-server's pure line functions: its session's process code goes with the unused sections,
# whose symbols lld then never asks for (GNU ld asks all the same).
zudev_fuzz_target(RavevAppServerFuzz src/runtime/RavevAppServer.cpp src/model/ModelsJSON.cpp
                  src/platform/Numbers.cpp src/model/ZudevError.cpp)
target_link_libraries(RavevAppServerFuzz PRIVATE Qt6::Core)
target_compile_options(RavevAppServerFuzz PRIVATE -ffunction-sections -fdata-sections)
target_link_options(RavevAppServerFuzz PRIVATE -fuse-ld=lld -Wl,--gc-sections)
# The Claude stream's runtime, never started: what its unused turn code reaches (the usage store,
# the sign-in files) goes with the unused sections, as above.
zudev_fuzz_target(ClaudeStreamMappingFuzz src/runtime/ClaudeStreamMapping.cpp src/runtime/ClaudeRuntime.cpp
                  src/runtime/RavevEventMapping.cpp src/runtime/PromptAssembly.cpp src/runtime/Resources.cpp
                  src/runtime/Utilities.cpp src/runtime/UtilitiesSSH.cpp src/runtime/CloudSSHRoutes.cpp
                  src/platform/Paths.cpp src/platform/Graphemes.cpp src/platform/Identifiers.cpp
                  src/platform/Numbers.cpp src/platform/Date.cpp src/platform/Clock.cpp src/model/ZudevError.cpp
                  src/runtime/LineProcess.cpp src/runtime/ChildProcess.cpp src/platform/MainQueue.cpp
                  src/runtime/ProjectGuidance.cpp src/runtime/RemoteTurnLink.cpp src/runtime/RemoteTurnProcess.cpp
                  src/runtime/UtilitiesEnvironment.cpp src/runtime/UtilitiesProcess.cpp
                  src/runtime/UtilitiesRemoteCredentials.cpp src/runtime/AccountUsageService.cpp
                  src/runtime/AccountUsageReplies.cpp
                  src/runtime/ClaudeCredentialStore.cpp src/runtime/PrivateCredentialFile.cpp
                  src/platform/UserDefaults.cpp src/platform/UserDefaults.h src/model/Utilities.cpp
                  src/model/AccountModels.cpp)
target_link_libraries(ClaudeStreamMappingFuzz PRIVATE Qt6::Core)
set_target_properties(ClaudeStreamMappingFuzz PROPERTIES AUTOMOC ON)
target_compile_options(ClaudeStreamMappingFuzz PRIVATE -ffunction-sections -fdata-sections)
target_link_options(ClaudeStreamMappingFuzz PRIVATE -fuse-ld=lld -Wl,--gc-sections)
# The parsers of git output, stored text and agent text. Reading a command's output links the
# code that runs it, though no target runs one.
find_package(ZLIB REQUIRED)
set(zudev_fuzz_commands src/code/ProjectCommands.cpp src/runtime/Utilities.cpp src/runtime/UtilitiesProcess.cpp
    src/runtime/UtilitiesSSH.cpp src/runtime/ChildProcess.cpp src/runtime/CloudSSHRoutes.cpp src/platform/Paths.cpp
    src/platform/Identifiers.cpp src/model/ZudevError.cpp)
zudev_fuzz_target(GitRecordsFuzz src/code/GitRecords.cpp ${zudev_fuzz_commands})
target_link_libraries(GitRecordsFuzz PRIVATE Qt6::Core)
zudev_fuzz_target(ChangeStatsFuzz src/code/ChangeStats.cpp src/code/GitRecords.cpp src/platform/Numbers.cpp
                  ${zudev_fuzz_commands})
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
# The cloud server's replies: QNetworkReply's error codes are part of CloudAPIError's interface.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
zudev_fuzz_target(CloudWireFuzz src/cloud/CloudJSON.cpp src/cloud/CloudWireFields.cpp src/cloud/CloudChatWireTypes.cpp
                  src/cloud/CloudMemoryWireTypes.cpp src/cloud/CloudAPIError.cpp src/model/ZudevError.cpp
                  src/platform/Numbers.cpp)
target_link_libraries(CloudWireFuzz PRIVATE Qt6::Network)
zudev_fuzz_target(StoredJSONFuzz src/model/ModelsJSON.cpp src/model/ZudevError.cpp src/platform/Numbers.cpp
                  src/model/TurnModels.cpp src/model/PostRunActivityEntry.cpp src/model/AccountModels.cpp)
target_link_libraries(StoredJSONFuzz PRIVATE Qt6::Core)
# The catalogue's decoding shares its files with the requests and the stored key and model
# choices (UserDefaults is a QObject, hence moc).
zudev_fuzz_target(OpenRouterCatalogFuzz src/runtime/OpenRouterAPI.cpp src/runtime/OpenRouterSupport.cpp
                  src/runtime/BlockingHttp.cpp src/runtime/PrivateCredentialFile.cpp src/platform/UserDefaults.cpp
                  src/platform/Paths.cpp src/platform/Identifiers.cpp src/platform/Graphemes.cpp
                  src/platform/Numbers.cpp src/model/ZudevError.cpp)
target_link_libraries(OpenRouterCatalogFuzz PRIVATE Qt6::Network)
set_target_properties(OpenRouterCatalogFuzz PROPERTIES AUTOMOC ON)
zudev_fuzz_target(AccountUsageFuzz src/runtime/AccountUsageReplies.cpp src/model/ModelsJSON.cpp src/model/ZudevError.cpp
                  src/model/TurnModels.cpp src/model/PostRunActivityEntry.cpp src/model/AccountModels.cpp
                  src/platform/Numbers.cpp)
target_link_libraries(AccountUsageFuzz PRIVATE Qt6::Core)
zudev_fuzz_target(OpenRouterLineFuzz src/runtime/OpenRouterLines.cpp src/platform/Graphemes.cpp src/platform/Identifiers.cpp
                  src/platform/Date.cpp src/platform/Clock.cpp)
target_link_libraries(OpenRouterLineFuzz PRIVATE Qt6::Core)
# One file's diff into lines and rows: the colouring and the commands the same files hold go with
# the unused sections, as above.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
zudev_fuzz_target(DiffPresentationFuzz src/code/DiffPresentation.cpp src/code/CodeHighlighting.cpp
                  src/code/SourceCodeView.cpp ${zudev_fuzz_commands})
target_link_libraries(DiffPresentationFuzz PRIVATE Qt6::Gui)
target_compile_options(DiffPresentationFuzz PRIVATE -ffunction-sections -fdata-sections)
target_link_options(DiffPresentationFuzz PRIVATE -fuse-ld=lld -Wl,--gc-sections)
# The desktop tool server's requests, served by the tests' desktop held in memory.
find_package(PNG REQUIRED)
zudev_fuzz_target(DeskhandToolServerFuzz deskhand/Arguments.cpp deskhand/CaptureFolder.cpp deskhand/KeyNames.cpp
                  deskhand/PngWriter.cpp deskhand/TextChunks.cpp deskhand/ToolCatalogue.cpp deskhand/ToolServer.cpp
                  deskhand/ToolServerCapture.cpp deskhand/ToolServerInput.cpp deskhand/ToolServerWindows.cpp
                  tests/deskhand/core/FakeDesktop.cpp)
target_include_directories(DeskhandToolServerFuzz PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(DeskhandToolServerFuzz PRIVATE Qt6::Core PNG::PNG)
