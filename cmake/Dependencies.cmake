# Debian's packages. spdlog and fmt are used header-only so that the plug-in
# carries its own logger and the Windows build needs no prebuilt library.
find_path(SPDLOG_INCLUDE_DIR spdlog/spdlog.h REQUIRED)
find_path(FMT_INCLUDE_DIR fmt/format.h REQUIRED)
find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)

add_library(trovehold_deps INTERFACE)
target_compile_definitions(trovehold_deps INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
# SimpleIni header-only too: Debian's header keeps its body behind
# SI_IMPLEMENTATION, and only the 8-bit document is used, so no converter.
target_compile_definitions(trovehold_deps INTERFACE SI_IMPLEMENTATION SI_NO_CONVERSION)
# Each directory once, and only the ones these libraries need.
foreach(dir IN LISTS SPDLOG_INCLUDE_DIR FMT_INCLUDE_DIR SIMPLEINI_INCLUDE_DIR)
    target_include_directories(trovehold_deps SYSTEM INTERFACE ${dir})
endforeach()
find_package(Threads REQUIRED)
target_link_libraries(trovehold_deps INTERFACE Threads::Threads)

find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
find_path(TOMLPP_INCLUDE_DIR toml++/toml.h REQUIRED)
add_library(trovehold_tool_deps INTERFACE)
target_include_directories(trovehold_tool_deps SYSTEM INTERFACE ${CLI11_INCLUDE_DIR} ${TOMLPP_INCLUDE_DIR})
