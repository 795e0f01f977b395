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
# The target stands in for the clock itself (the events' time does not matter there).
zudev_fuzz_target(OpenRouterLineFuzz src/runtime/OpenRouterLines.cpp src/platform/Graphemes.cpp src/platform/Identifiers.cpp)
target_link_libraries(OpenRouterLineFuzz PRIVATE Qt6::Core)
