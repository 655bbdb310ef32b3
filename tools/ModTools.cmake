# The mod's data file and compiled script, built from source by the project's
# own tools: trovehold-esp writes Trovehold.esp, trovehold-papyrus compiles
# papyrus/TroveholdPlayer.psc. Both run on the build machine while the build
# runs (under the cross build's emulator when there is one) and write into
# ${TROVEHOLD_MOD_DIR}, laid out as the game's Data folder holds them.
# Included by the Linux build and by the game's build (TROVEHOLD_GAME_BUILD).

set(tools_dir ${PROJECT_SOURCE_DIR}/tools)

add_library(trovehold_tool_files STATIC ${tools_dir}/OutputFile.cpp)
target_include_directories(trovehold_tool_files PUBLIC ${tools_dir})

add_library(trovehold_papyrus STATIC
    ${tools_dir}/papyrus/Compiler.cpp ${tools_dir}/papyrus/PexWriter.cpp ${tools_dir}/papyrus/PexReader.cpp)
target_include_directories(trovehold_papyrus PUBLIC ${tools_dir})
add_executable(trovehold-papyrus ${tools_dir}/papyrus/main.cpp)
target_link_libraries(trovehold-papyrus PRIVATE trovehold_papyrus trovehold_tool_files)

add_library(trovehold_moddata STATIC ${tools_dir}/moddata/ModPlugin.cpp)
target_include_directories(trovehold_moddata PUBLIC ${tools_dir})
if(TROVEHOLD_GAME_BUILD)
    # The project's plug-in writer, without the simulated game and without
    # zlib; the mod's fixed IDs from the plug-in's own header, over the kit.
    target_sources(trovehold_moddata PRIVATE
        ${PROJECT_SOURCE_DIR}/sim/plugins/PluginWriter.cpp ${tools_dir}/moddata/Uncompressed.cpp)
    target_include_directories(trovehold_moddata PUBLIC ${PROJECT_SOURCE_DIR}/sim ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(trovehold_moddata PUBLIC CommonLibSSE::CommonLibSSE)
    foreach(target IN ITEMS trovehold_tool_files trovehold_papyrus trovehold-papyrus trovehold_moddata)
        target_compile_options(${target} PRIVATE /permissive- /Zc:preprocessor /EHsc /W4 /utf-8
                                                 /external:anglebrackets /external:W0)
    endforeach()
else()
    target_link_libraries(trovehold_moddata PUBLIC trovehold_sim)
endif()
add_executable(trovehold-esp ${tools_dir}/moddata/main.cpp)
target_link_libraries(trovehold-esp PRIVATE trovehold_moddata trovehold_tool_files)
if(TROVEHOLD_GAME_BUILD)
    target_compile_options(trovehold-esp PRIVATE /permissive- /Zc:preprocessor /EHsc /W4 /utf-8
                                                 /external:anglebrackets /external:W0)
endif()
if(MINGW)
    target_link_options(trovehold-papyrus PRIVATE -static)
    target_link_options(trovehold-esp PRIVATE -static)
endif()

set(TROVEHOLD_MOD_DIR ${CMAKE_BINARY_DIR}/mod)
set(TROVEHOLD_MOD_PLUGIN ${TROVEHOLD_MOD_DIR}/Trovehold.esp)
set(TROVEHOLD_MOD_SCRIPT ${TROVEHOLD_MOD_DIR}/Scripts/TroveholdPlayer.pex)
set(TROVEHOLD_MOD_SCRIPT_SOURCE ${PROJECT_SOURCE_DIR}/papyrus/TroveholdPlayer.psc)
# The tools take the paths as the system they run on spells them.
add_custom_command(OUTPUT ${TROVEHOLD_MOD_PLUGIN}
    COMMAND trovehold-esp "${TROVEHOLD_HOST_PATH_PREFIX}${TROVEHOLD_MOD_PLUGIN}"
    DEPENDS trovehold-esp
    COMMENT "Writing Trovehold.esp" VERBATIM)
add_custom_command(OUTPUT ${TROVEHOLD_MOD_SCRIPT}
    COMMAND trovehold-papyrus "${TROVEHOLD_HOST_PATH_PREFIX}${TROVEHOLD_MOD_SCRIPT_SOURCE}"
                              "${TROVEHOLD_HOST_PATH_PREFIX}${TROVEHOLD_MOD_SCRIPT}"
    DEPENDS trovehold-papyrus ${TROVEHOLD_MOD_SCRIPT_SOURCE}
    COMMENT "Compiling TroveholdPlayer.psc" VERBATIM)
add_custom_target(trovehold_mod_files ALL DEPENDS ${TROVEHOLD_MOD_PLUGIN} ${TROVEHOLD_MOD_SCRIPT})
