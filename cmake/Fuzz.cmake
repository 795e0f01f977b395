# libFuzzer targets: fuzz/<Name>.cpp, each with the plain C++ sources it needs.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz targets need clang++ (CMAKE_CXX_COMPILER=clang++)")
endif()
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Network)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
# The app's code is built with the sanitizers; Qt and the other libraries are the system's.
# Sources often carry code a target never reaches (a process runner beside the parser it
# feeds): lld's section collection drops it, and with it the references it has outside the list
# (GNU ld asks for them all the same).
set(fuzz_flags -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
add_library(zudev_fuzz_settings INTERFACE)
target_include_directories(zudev_fuzz_settings INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}
                           ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(zudev_fuzz_settings INTERFACE ${fuzz_flags} -ffunction-sections -fdata-sections)
target_link_options(zudev_fuzz_settings INTERFACE ${fuzz_flags} -fuse-ld=lld -Wl,--gc-sections)
target_link_libraries(zudev_fuzz_settings INTERFACE Qt6::Core Qt6::Gui Qt6::Network PkgConfig::VTERM ZLIB::ZLIB
                      PNG::PNG)
# Each source is compiled once, however many targets list it, and linked once into each.
function(zudev_fuzz_target name)
  set(objects)
  set(sources ${ARGN})
  list(REMOVE_DUPLICATES sources)
  foreach(source ${sources})
    string(MAKE_C_IDENTIFIER "fuzz_object_${source}" library)
    if(NOT TARGET ${library})
      add_library(${library} OBJECT ${source})
      target_link_libraries(${library} PRIVATE zudev_fuzz_settings)
      set_target_properties(${library} PROPERTIES AUTOMOC ON)
    endif()
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
  endforeach()
  add_executable(${name} fuzz/${name}.cpp ${objects})
  target_link_libraries(${name} PRIVATE zudev_fuzz_settings)
endfunction()
zudev_fuzz_target(LzfseDecodeFuzz src/model/archive/Lzfse.cpp)

zudev_fuzz_target(TerminalEmulatorFuzz src/runtime/terminal/TerminalEmulator.cpp src/runtime/terminal/TerminalSequenceGuard.cpp)
# The emulator against libvterm's own screen, on output the guard passes as it is.
zudev_fuzz_target(TerminalDifferentialFuzz src/runtime/terminal/TerminalEmulator.cpp src/runtime/terminal/TerminalSequenceGuard.cpp)
zudev_fuzz_target(DiffPartsFuzz src/code/diff/DiffParts.cpp)

# The agents' output. Each lists the app's sources its parser reaches: the bounded texts come with
# the prompt helpers (and theirs, the ssh ones), Date::now() with the clock.
zudev_fuzz_target(RavevEventMappingFuzz src/runtime/ravev/RavevEventMapping.cpp src/runtime/PromptAssembly.cpp
                  src/runtime/Resources.cpp src/runtime/Utilities.cpp src/runtime/UtilitiesSSH.cpp
                  src/runtime/CloudSSHRoutes.cpp src/platform/Paths.cpp src/platform/FileNames.cpp
                  src/platform/Graphemes.cpp
                  src/platform/Identifiers.cpp src/platform/Numbers.cpp src/platform/Date.cpp
                  src/platform/Clock.cpp src/model/ZudevError.cpp)
zudev_fuzz_target(ClaudeSetupOutputFuzz src/state/accounts/ClaudeSetupOutputParser.cpp)
zudev_fuzz_target(LineAssemblerFuzz)
zudev_fuzz_target(RavevRolloutScannerFuzz src/runtime/ravev/RavevRolloutScanner.cpp src/platform/Date.cpp
                  src/platform/Clock.cpp)
# The app-server's pure line functions: its session's process code goes with the unused sections,
# whose symbols lld then never asks for (GNU ld asks all the same).
zudev_fuzz_target(RavevAppServerFuzz src/runtime/ravev/RavevAppServer.cpp src/model/ModelsJSON.cpp
                  src/platform/Numbers.cpp src/model/ZudevError.cpp)
# The Claude stream's runtime, never started: what its unused turn code reaches (the usage store,
# the sign-in files) goes with the unused sections, as above.
zudev_fuzz_target(ClaudeStreamMappingFuzz src/runtime/claude/ClaudeStreamMapping.cpp src/runtime/claude/ClaudeRuntime.cpp
                  src/runtime/AgentTurnRuntime.cpp
                  src/runtime/ravev/RavevEventMapping.cpp src/runtime/PromptAssembly.cpp src/runtime/Resources.cpp
                  src/runtime/Utilities.cpp src/runtime/UtilitiesSSH.cpp src/runtime/CloudSSHRoutes.cpp
                  src/platform/Paths.cpp src/platform/FileNames.cpp src/platform/Graphemes.cpp
                  src/platform/Identifiers.cpp
                  src/platform/Numbers.cpp src/platform/Date.cpp src/platform/Clock.cpp src/model/ZudevError.cpp
                  src/runtime/process/LineProcess.cpp src/runtime/process/ChildExitReport.cpp
                  src/runtime/process/ChildProcess.cpp src/platform/ProcessIdentity.cpp
                  src/platform/MainQueue.cpp
                  src/runtime/ProjectGuidance.cpp src/runtime/remote/RemoteTurnLink.cpp src/runtime/remote/RemoteTurnProcess.cpp
                  src/runtime/UtilitiesEnvironment.cpp src/runtime/UtilitiesProcess.cpp
                  src/runtime/UtilitiesRemoteCredentials.cpp src/runtime/usage/AccountUsageService.cpp
                  src/runtime/usage/AccountUsageReplies.cpp
                  src/runtime/claude/ClaudeCredentialStore.cpp src/runtime/PrivateCredentialFile.cpp
                  src/platform/UserDefaults.cpp src/model/Utilities.cpp
                  src/model/AccountModels.cpp)
# The parsers of git output, stored text and agent text. Reading a command's output links the
# code that runs it, though no target runs one.
set(zudev_fuzz_commands src/code/workspace/ProjectCommands.cpp src/runtime/OwnGit.cpp src/runtime/Utilities.cpp src/runtime/UtilitiesProcess.cpp
    src/runtime/UtilitiesSSH.cpp src/runtime/process/ChildProcess.cpp src/platform/ProcessIdentity.cpp
    src/runtime/CloudSSHRoutes.cpp src/platform/Paths.cpp src/platform/FileNames.cpp
    src/platform/Identifiers.cpp src/model/ZudevError.cpp)
zudev_fuzz_target(GitRecordsFuzz src/code/workspace/GitRecords.cpp ${zudev_fuzz_commands})
zudev_fuzz_target(ChangeStatsFuzz src/code/workspace/ChangeStats.cpp src/code/workspace/GitRecords.cpp src/platform/Numbers.cpp
                  ${zudev_fuzz_commands})
zudev_fuzz_target(CloudSSHRoutesFuzz ${zudev_fuzz_commands})
zudev_fuzz_target(ArchivedTextCodecFuzz src/model/archive/ArchivedTextCodec.cpp src/model/archive/Lzfse.cpp)
zudev_fuzz_target(TurnTextFileFuzz src/model/TurnTextFile.cpp src/model/ZudevError.cpp src/platform/Utf8.cpp)
zudev_fuzz_target(MessageMarkdownFuzz src/state/chats/MessageMarkdown.cpp src/platform/Graphemes.cpp src/state/chats/LocalMedia.cpp
                  src/platform/Utf8.cpp ${zudev_fuzz_commands})
# Whether a link may be opened is asked of the app's opener, which lives beside the desktop services.
zudev_fuzz_target(InlineMarkdownFuzz src/window/transcript/MessageMarkdownInline.cpp src/app/ExternalUrlOpener.cpp src/platform/Utf8.cpp)
# The cloud server's replies: QNetworkReply's error codes are part of CloudAPIError's interface.
zudev_fuzz_target(CloudWireFuzz src/cloud/api/CloudJSON.cpp src/cloud/api/CloudWireFields.cpp src/cloud/api/CloudChatWireTypes.cpp
                  src/cloud/api/CloudMemoryWireTypes.cpp src/cloud/api/CloudAPIError.cpp src/model/ZudevError.cpp
                  src/platform/Numbers.cpp)
zudev_fuzz_target(StoredJSONFuzz src/model/ModelsJSON.cpp src/model/ZudevError.cpp src/platform/Numbers.cpp
                  src/model/TurnModels.cpp src/model/PostRunActivityEntry.cpp src/model/AccountModels.cpp)
# The catalogue's decoding shares its files with the requests and the stored key and model
# choices.
zudev_fuzz_target(OpenRouterCatalogFuzz src/runtime/openrouter/OpenRouterAPI.cpp src/runtime/openrouter/OpenRouterSupport.cpp
                  src/runtime/process/BlockingHttp.cpp src/runtime/PrivateCredentialFile.cpp src/platform/UserDefaults.cpp
                  src/platform/Paths.cpp src/platform/FileNames.cpp src/platform/Identifiers.cpp
                  src/platform/Graphemes.cpp
                  src/platform/Numbers.cpp src/model/ZudevError.cpp)
zudev_fuzz_target(AccountUsageFuzz src/runtime/usage/AccountUsageReplies.cpp src/model/ModelsJSON.cpp src/model/ZudevError.cpp
                  src/model/TurnModels.cpp src/model/PostRunActivityEntry.cpp src/model/AccountModels.cpp
                  src/platform/Numbers.cpp)
zudev_fuzz_target(OpenRouterLineFuzz src/runtime/openrouter/OpenRouterLines.cpp src/runtime/ravev/RavevEventMapping.cpp
                  src/platform/Graphemes.cpp src/platform/Identifiers.cpp src/platform/Date.cpp src/platform/Clock.cpp)
# One file's diff into lines and rows: the colouring and the commands the same files hold go with
# the unused sections, as above.
zudev_fuzz_target(DiffPresentationFuzz src/code/diff/DiffPresentation.cpp src/code/source/CodeHighlighting.cpp
                  src/code/source/SourceCodeView.cpp ${zudev_fuzz_commands})
# The desktop tool server's requests, served by the tests' desktop held in memory.
zudev_fuzz_target(DeskhandToolServerFuzz deskhand/Arguments.cpp deskhand/CaptureFolder.cpp deskhand/KeyNames.cpp
                  deskhand/PngWriter.cpp deskhand/TextChunks.cpp deskhand/ToolCatalogue.cpp deskhand/ToolServer.cpp
                  deskhand/ToolServerCapture.cpp deskhand/ToolServerInput.cpp deskhand/ToolServerWindows.cpp
                  tests/deskhand/core/FakeDesktop.cpp)
# The project's files: content search hits, the listing and its tree, a file's preview and
# colouring. The tree's large levels are built on the pool's threads.
zudev_fuzz_target(CodeSearchFuzz src/code/workspace/CodeSearch.cpp src/code/workspace/GitRecords.cpp ${zudev_fuzz_commands})
find_package(Qt6 REQUIRED COMPONENTS Concurrent)
zudev_fuzz_target(ProjectFilesFuzz src/code/workspace/ProjectFiles.cpp src/code/workspace/FileTree.cpp src/code/workspace/GitRecords.cpp
                  src/platform/UtilityPool.cpp ${zudev_fuzz_commands})
target_link_libraries(ProjectFilesFuzz PRIVATE Qt6::Concurrent)
zudev_fuzz_target(FilePreviewFuzz src/code/source/FilePreview.cpp src/code/diff/DiffPresentation.cpp src/code/source/CodeHighlighting.cpp
                  src/code/source/SourceCodeView.cpp ${zudev_fuzz_commands})
zudev_fuzz_target(CodeHighlightingFuzz src/code/source/CodeHighlighting.cpp src/code/source/SourceCodeView.cpp ${zudev_fuzz_commands})
# What the cloud client keeps on disk: the sync cache's files and the stored sign-in.
zudev_fuzz_target(CloudCacheFilesFuzz src/cloud/sync/CloudSyncCache.cpp src/cloud/api/CloudAuthSession.cpp src/runtime/PrivateCredentialFile.cpp
                  src/platform/Paths.cpp src/platform/FileNames.cpp src/platform/Identifiers.cpp
                  src/cloud/api/CloudJSON.cpp src/cloud/api/CloudWireFields.cpp src/model/SharedChatModels.cpp
                  src/model/ZudevError.cpp src/platform/Date.cpp src/platform/Clock.cpp src/platform/Numbers.cpp)
# The browser's recent pages as the settings file holds them, and the address field's text.
zudev_fuzz_target(BrowserStoredFuzz src/code/browser/BrowserHistory.cpp src/platform/UserDefaults.cpp src/platform/Paths.cpp
                  src/platform/FileNames.cpp
                  src/platform/Identifiers.cpp src/platform/Numbers.cpp src/platform/Date.cpp src/platform/Clock.cpp)
# The settings file with the keys and tab sessions it holds, and the ssh config's aliases.
zudev_fuzz_target(SettingsFilesFuzz src/platform/UserDefaults.cpp src/code/pane/WorkspaceTabs.cpp src/code/pane/CodePaneMode.cpp
                  src/model/Utilities.cpp src/platform/Paths.cpp src/platform/FileNames.cpp src/platform/Identifiers.cpp
                  src/platform/Numbers.cpp)
