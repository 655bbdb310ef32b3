# Debian's packages. spdlog is compiled from its headers into a library of our
# own (src/host/logging) and fmt is used header-only, so that the plug-in
# carries its own logger and the Windows build needs no prebuilt library.
if(CMAKE_CROSSCOMPILING)
    # The host's /usr/include is glibc's and must not reach the cross compiler;
    # only the header-only libraries are staged, each in a folder of its own.
    set(TROVEHOLD_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host's header-only libraries live")
    set(staged ${CMAKE_BINARY_DIR}/staged-include)
    set(TROVEHOLD_STAGED_HEADERS
        spdlog spdlog/spdlog.h
        fmt fmt/format.h
        SimpleIni.h SimpleIni.h
        CLI CLI/CLI.hpp
        toml++ toml++/toml.h)
    while(TROVEHOLD_STAGED_HEADERS)
        list(POP_FRONT TROVEHOLD_STAGED_HEADERS entry probe)
        if(NOT EXISTS ${TROVEHOLD_HOST_INCLUDE_DIR}/${probe})
            message(FATAL_ERROR "${TROVEHOLD_HOST_INCLUDE_DIR}/${probe} is missing: install the Debian package")
        endif()
        string(MAKE_C_IDENTIFIER ${entry} name)
        set(dir ${staged}/${name})
        file(MAKE_DIRECTORY ${dir})
        if(NOT EXISTS ${dir}/${entry})
            file(CREATE_LINK ${TROVEHOLD_HOST_INCLUDE_DIR}/${entry} ${dir}/${entry} SYMBOLIC)
        endif()
        set(${name}_STAGED_DIR ${dir})
    endwhile()
    set(SPDLOG_INCLUDE_DIR ${spdlog_STAGED_DIR})
    set(FMT_INCLUDE_DIR ${fmt_STAGED_DIR})
    set(SIMPLEINI_INCLUDE_DIR ${SimpleIni_h_STAGED_DIR})
    set(CLI11_INCLUDE_DIR ${CLI_STAGED_DIR})
    set(TOMLPP_INCLUDE_DIR ${toml___STAGED_DIR})
else()
    find_path(SPDLOG_INCLUDE_DIR spdlog/spdlog.h REQUIRED)
    find_path(FMT_INCLUDE_DIR fmt/format.h REQUIRED)
    find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)
    find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
    find_path(TOMLPP_INCLUDE_DIR toml++/toml.h REQUIRED)
endif()

add_library(trovehold_deps INTERFACE)
target_compile_definitions(trovehold_deps INTERFACE SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
# SimpleIni header-only too: Debian's header keeps its body behind
# SI_IMPLEMENTATION, and only the 8-bit document is used, so no converter.
target_compile_definitions(trovehold_deps INTERFACE SI_IMPLEMENTATION SI_NO_CONVERSION)
if(WIN32)
    # spdlog brings <windows.h> into the files that log; keep its
    # window and drawing macros (GetObject, SendMessage, ...) away from the
    # game's names. The platform layer asks for them where it needs them.
    target_compile_definitions(trovehold_deps INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX NOGDI NOUSER)
    # File names as Windows keeps them: a narrow name goes through the ANSI
    # code page and misses a Documents folder whose path it cannot spell.
    target_compile_definitions(trovehold_deps INTERFACE SPDLOG_WCHAR_FILENAMES)
endif()
# Each directory once, and only the ones these libraries need.
foreach(dir IN LISTS SPDLOG_INCLUDE_DIR FMT_INCLUDE_DIR SIMPLEINI_INCLUDE_DIR)
    target_include_directories(trovehold_deps SYSTEM INTERFACE ${dir})
endforeach()
find_package(Threads REQUIRED)
target_link_libraries(trovehold_deps INTERFACE Threads::Threads)

# The logging library's body, compiled once.
add_library(trovehold_logging STATIC ${CMAKE_CURRENT_LIST_DIR}/../src/host/logging/Spdlog.cpp)
target_link_libraries(trovehold_logging PRIVATE trovehold_deps)
target_link_libraries(trovehold_deps INTERFACE trovehold_logging)

add_library(trovehold_tool_deps INTERFACE)
target_include_directories(trovehold_tool_deps SYSTEM INTERFACE ${CLI11_INCLUDE_DIR} ${TOMLPP_INCLUDE_DIR})

# zlib inflates the compressed records of plug-in files: Debian's zlib1g-dev,
# and for the Windows build libz-mingw-w64-dev, linked statically as the rest
# of that build is.
if(CMAKE_CROSSCOMPILING AND WIN32)
    set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
add_library(trovehold_zlib INTERFACE)
target_link_libraries(trovehold_zlib INTERFACE ZLIB::ZLIB)

# LZ4 inflates the files of SE's archives (version 105): Debian's liblz4-dev,
# and vcpkg's lz4 for the MSVC tool. MinGW has none: that build reads the
# zlib archives and says plainly that it reads no LZ4 ones.
add_library(trovehold_lz4 INTERFACE)
find_package(lz4 CONFIG QUIET)
if(TARGET lz4::lz4)
    target_link_libraries(trovehold_lz4 INTERFACE lz4::lz4)
    target_compile_definitions(trovehold_lz4 INTERFACE TROVEHOLD_HAS_LZ4)
elseif(NOT MINGW)
    find_path(LZ4_INCLUDE_DIR lz4frame.h REQUIRED)
    find_library(LZ4_LIBRARY lz4 REQUIRED)
    target_include_directories(trovehold_lz4 SYSTEM INTERFACE ${LZ4_INCLUDE_DIR})
    target_link_libraries(trovehold_lz4 INTERFACE ${LZ4_LIBRARY})
    target_compile_definitions(trovehold_lz4 INTERFACE TROVEHOLD_HAS_LZ4)
endif()
