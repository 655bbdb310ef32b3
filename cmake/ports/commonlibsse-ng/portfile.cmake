# CharmedBaryon/CommonLibSSE-NG, pinned to the one commit the plug-in's code is
# compiled against everywhere: the compile check against the real headers
# (../shared/kits, whose API.md names the commit) and this, the game's build.
# A registry's port follows its own baseline and may build another NG whose
# headers the plug-in has never been checked against; the commit here moves
# only together with the checked headers (tests/release_files.py compares them).
set(COMMONLIBSSE_NG_COMMIT 054cbcd49ae4ffccf2a405313112504f16aa58f5)

# A git fetch of the commit itself: no archive, so no archive hash to keep.
vcpkg_from_git(
    OUT_SOURCE_PATH SOURCE_PATH
    URL https://github.com/CharmedBaryon/CommonLibSSE-NG.git
    REF ${COMMONLIBSSE_NG_COMMIT}
)

# One library for the three runtimes (NG's defaults, spelled out so that they
# cannot change under the plug-in): one DLL serves SE, AE and VR.
vcpkg_cmake_configure(
    SOURCE_PATH "${SOURCE_PATH}"
    OPTIONS
        -DBUILD_TESTS=off
        -DSKSE_SUPPORT_XBYAK=on
        -DENABLE_SKYRIM_SE=on
        -DENABLE_SKYRIM_AE=on
        -DENABLE_SKYRIM_VR=on
)
vcpkg_cmake_install()

# NG installs its package files under lib/cmake/CommonLibSSE (older trees under
# lib/cmake); find_package(CommonLibSSE) looks in share/CommonLibSSE.
if(EXISTS "${CURRENT_PACKAGES_DIR}/lib/cmake/CommonLibSSE")
    vcpkg_cmake_config_fixup(PACKAGE_NAME CommonLibSSE CONFIG_PATH lib/cmake/CommonLibSSE)
else()
    vcpkg_cmake_config_fixup(PACKAGE_NAME CommonLibSSE CONFIG_PATH lib/cmake)
endif()
# The package file includes NG's CMake helpers beside it; a tree that does not
# install them still ships them in its source.
if(NOT EXISTS "${CURRENT_PACKAGES_DIR}/share/CommonLibSSE/CommonLibSSE.cmake"
        AND EXISTS "${SOURCE_PATH}/cmake/CommonLibSSE.cmake")
    file(INSTALL "${SOURCE_PATH}/cmake/CommonLibSSE.cmake" DESTINATION "${CURRENT_PACKAGES_DIR}/share/CommonLibSSE")
endif()
vcpkg_copy_pdbs()

file(REMOVE_RECURSE "${CURRENT_PACKAGES_DIR}/debug/include" "${CURRENT_PACKAGES_DIR}/debug/share")
vcpkg_install_copyright(FILE_LIST "${SOURCE_PATH}/LICENSE")
