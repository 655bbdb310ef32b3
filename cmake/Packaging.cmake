# What the simulated game's build installs: the scenario tool and the plug-in
# library it loads, in a folder named for what they are. This library is built
# against the project's own host (MinGW's C++ ABI on Windows, not the game's
# MSVC one), so it never goes into a mod's SKSE/Plugins: the game's DLL comes
# from the game's build (cmake/GameBuild.cmake, the game-* presets).
#   cmake --install <build> --prefix <dir>   # <dir>/simulated-game/...
install(TARGETS Trovehold trovehold-sim
    RUNTIME DESTINATION simulated-game
    LIBRARY DESTINATION simulated-game
    # The import libraries made beside a DLL and an exporting executable.
    ARCHIVE DESTINATION lib COMPONENT Development EXCLUDE_FROM_ALL)
install(FILES papyrus/TroveholdPlayer.psc DESTINATION simulated-game)
# The mod's data file and compiled script as the tools built them, for a
# scenario's Data folder beside the game's masters.
install(FILES ${TROVEHOLD_MOD_PLUGIN} DESTINATION simulated-game/mod)
install(FILES ${TROVEHOLD_MOD_SCRIPT} DESTINATION simulated-game/mod/Scripts)
install(DIRECTORY examples/ DESTINATION simulated-game/examples)
# The Windows tool for mod authors (the tool-msvc preset) says how to run it.
if(MSVC)
    install(FILES cmake/README-tool.txt DESTINATION simulated-game)
endif()
