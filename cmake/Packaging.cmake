# The archive a mod manager installs into the game's Data folder:
#   SKSE/Plugins/Trovehold.dll (Trovehold.so on Linux)
#   Source/Scripts/TroveholdPlayer.psc
# `cmake --install <build> --prefix <dir> --strip` lays it out; `cpack` (run in the
# build folder) zips it as Trovehold-<version>-<system>.zip.
install(TARGETS Trovehold
    RUNTIME DESTINATION SKSE/Plugins
    LIBRARY DESTINATION SKSE/Plugins
    # The import library MinGW makes beside a DLL: nothing in the game links against it.
    ARCHIVE DESTINATION lib COMPONENT Development EXCLUDE_FROM_ALL)
install(FILES papyrus/TroveholdPlayer.psc DESTINATION Source/Scripts)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Trovehold)
set(CPACK_PACKAGE_VENDOR Trovehold)
set(CPACK_PACKAGE_FILE_NAME "Trovehold-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
# The archive's root is the Data folder itself.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
include(CPack)
