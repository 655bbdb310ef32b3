# The DLL the game loads: the plug-in's own sources against the real
# CommonLibSSE-NG, built on Windows with MSVC or clang-cl, its dependencies from
# vcpkg in manifest mode (vcpkg.json, vcpkg-configuration.json). One DLL serves
# SE, AE and VR. src/host is not used: the kit is the host here.
if(NOT MSVC)
    message(FATAL_ERROR "The game's build needs MSVC or clang-cl on Windows; use a game-* preset")
endif()

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

find_package(CommonLibSSE CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)

file(GLOB TROVEHOLD_SOURCES CONFIGURE_DEPENDS
    src/Main/*.cpp src/Papyrus/*.cpp src/PapyrusFunctions/*.cpp src/Util/*.cpp src/Trovehold/*.cpp)
# The project's own Windows helpers, reached as "platform/Platform.h" without
# putting src/host, and with it the simulated kit, on the include path.
configure_file(src/host/platform/Platform.h ${CMAKE_CURRENT_BINARY_DIR}/include/platform/Platform.h COPYONLY)

add_library(Trovehold SHARED ${TROVEHOLD_SOURCES} src/host/platform/PlatformWindows.cpp)
# The generated Main/Version.h (cmake/Version.cmake) first, before src/'s checked-in copy.
target_include_directories(Trovehold BEFORE PRIVATE ${TROVEHOLD_GENERATED_DIR})
target_include_directories(Trovehold PRIVATE src ${CMAKE_CURRENT_BINARY_DIR}/include)
target_include_directories(Trovehold SYSTEM PRIVATE ${SIMPLEINI_INCLUDE_DIR})
target_compile_definitions(Trovehold PRIVATE
    WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
    # Only SimpleIni's 8-bit document is used.
    SI_NO_CONVERSION)
target_compile_options(Trovehold PRIVATE
    /permissive- /Zc:preprocessor /EHsc /W4 /utf-8 /bigobj /external:anglebrackets /external:W0)
target_link_libraries(Trovehold PRIVATE CommonLibSSE::CommonLibSSE spdlog::spdlog shell32 ole32 uuid)

# The mod's data file and compiled script, built here by the project's tools.
include(tools/ModTools.cmake)

# The mod's folder, as a mod manager installs it into the game's Data folder.
install(FILES ${TROVEHOLD_MOD_PLUGIN} DESTINATION .)
install(FILES ${TROVEHOLD_MOD_SCRIPT} DESTINATION Scripts)
install(TARGETS Trovehold RUNTIME DESTINATION SKSE/Plugins)
install(FILES $<TARGET_PDB_FILE:Trovehold> DESTINATION SKSE/Plugins OPTIONAL)
install(FILES dist/Trovehold.ini DESTINATION SKSE/Plugins)
install(FILES papyrus/TroveholdPlayer.psc DESTINATION Source/Scripts)
# The installer's info.xml carries the project's version.
configure_file(fomod/info.xml.in ${TROVEHOLD_GENERATED_DIR}/fomod/info.xml @ONLY)
install(FILES ${TROVEHOLD_GENERATED_DIR}/fomod/info.xml fomod/ModuleConfig.xml DESTINATION fomod)

set(CPACK_GENERATOR 7Z ZIP)
set(CPACK_PACKAGE_NAME Trovehold)
set(CPACK_PACKAGE_VENDOR Trovehold)
set(CPACK_PACKAGE_FILE_NAME "Trovehold-${PROJECT_VERSION}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)
