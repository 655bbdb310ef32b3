# vcpkg's x64-windows-static-md: static libraries on the dynamic C runtime, as
# plug-ins built on CommonLibSSE-NG use. spdlog opens its files by wide name, so
# that a log folder outside the ANSI code page (a user name in Cyrillic, say)
# still opens.
set(VCPKG_TARGET_ARCHITECTURE x64)
set(VCPKG_CRT_LINKAGE dynamic)
set(VCPKG_LIBRARY_LINKAGE static)
if(PORT MATCHES "spdlog")
    set(SPDLOG_WCHAR_FILENAMES ON)
endif()
