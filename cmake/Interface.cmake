# The interface: one QML module "Zudev" backed by the zudev library. Each view's QML file lives
# beside its C++ class (src/window/composer, src/settings/cloud…); the alias flattens the folders
# so every component is known by its file name and keeps its resource path. model/ and runtime/
# include none of these modules.
target_link_libraries(zudev PUBLIC Qt6::Gui Qt6::DBus Qt6::Qml Qt6::Quick Qt6::QuickControls2 Qt6::Concurrent)
# Libraries that bring far more than a start uses (codecs, audio servers, BLAS and LAPACK) sit behind
# modules of our own in lib/zudev beside the executables, as the scripts sit in share/zudev; each is
# linked as usual against its library and opened with the first use of its feature
# (platform/OnDemandLibrary.h).
function(zudev_add_module name source)
  add_library(${name} MODULE ${source})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/zudev)
  target_link_libraries(${name} PRIVATE ${ARGN})
  add_dependencies(zudev ${name})
endfunction()
zudev_add_module(zudev_audio src/window/modules/QtAudioInput.cpp Qt6::Multimedia)
zudev_add_module(zudev_speech src/window/modules/PocketSphinxDecoder.cpp Qt6::Core zudev_pocketsphinx)
# The browser tabs' web view comes through its QML module, loaded with the first web view: nothing
# links the engine, which would otherwise load (about 30 MB) with the program.
find_package(Qt6 REQUIRED COMPONENTS WebEngineQuick)
# HEIC, HEIF and AVIF images, which Qt's image plugins do not read on Linux.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
zudev_add_module(zudev_heif src/window/modules/HeifDecoding.cpp Qt6::Gui PkgConfig::LIBHEIF)
# The terminal's escape-sequence parser and state (not its screen, which is ours).
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
target_link_libraries(zudev PRIVATE PkgConfig::VTERM)
# The order of the faces behind the generic families, whatever the locale (app/InterfaceFonts.h).
# Its header is a system one: only the library is linked, the sources' flags stay the same.
pkg_check_modules(FONTCONFIG REQUIRED fontconfig)
target_link_libraries(zudev PRIVATE ${FONTCONFIG_LINK_LIBRARIES})
# The generated type registration includes each QML_ELEMENT header by its bare file name, so
# every folder of the layers that declare QML types is searched.
file(GLOB_RECURSE zudev_view_headers CONFIGURE_DEPENDS LIST_DIRECTORIES false
     ${CMAKE_SOURCE_DIR}/src/app/*.h ${CMAKE_SOURCE_DIR}/src/window/*.h ${CMAKE_SOURCE_DIR}/src/settings/*.h
     ${CMAKE_SOURCE_DIR}/src/state/*.h ${CMAKE_SOURCE_DIR}/src/code/*.h ${CMAKE_SOURCE_DIR}/src/cloud/*.h)
set(zudev_view_dirs)
foreach(header IN LISTS zudev_view_headers)
  get_filename_component(dir ${header} DIRECTORY)
  list(APPEND zudev_view_dirs ${dir})
endforeach()
list(REMOVE_DUPLICATES zudev_view_dirs)
list(SORT zudev_view_dirs)
target_include_directories(zudev PRIVATE ${zudev_view_dirs})

file(GLOB_RECURSE ZUDEV_QML_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src/*.qml)
foreach(qml_file IN LISTS ZUDEV_QML_FILES)
  get_filename_component(qml_name ${qml_file} NAME)
  set_source_files_properties(${qml_file} PROPERTIES QT_RESOURCE_ALIAS ${qml_name})
  if(qml_name MATCHES "^(ZudevMotionCurves)\\\\.qml$")
    set_source_files_properties(${qml_file} PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
  endif()
endforeach()

# The "Localizable" string tables, one folder per language, read from the resources.
file(GLOB ZUDEV_STRING_TABLES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
     ${CMAKE_SOURCE_DIR}/src/resources/*.lproj/Localizable.strings)
foreach(table IN LISTS ZUDEV_STRING_TABLES)
  string(REGEX REPLACE "^src/resources/" "" alias ${table})
  set_source_files_properties(${table} PROPERTIES QT_RESOURCE_ALIAS ${alias})
endforeach()

# Ahead-of-time compiled QML is redone for every file whenever a type or a file is added; a work
# tree under heavy change may turn it off (the default build keeps it).
option(ZUDEV_QML_CACHEGEN "Compile the QML files to C++ at build time" ON)
if(NOT ZUDEV_QML_CACHEGEN)
  set(zudev_qml_no_cachegen NO_CACHEGEN)
endif()

qt_add_qml_module(zudev
    ${zudev_qml_no_cachegen}
    URI Zudev
    VERSION 1.0
    RESOURCE_PREFIX /qt/qml
    QML_FILES ${ZUDEV_QML_FILES}
    RESOURCES ${ZUDEV_STRING_TABLES})
