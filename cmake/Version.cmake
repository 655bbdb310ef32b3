# The project's version, written once in CMakeLists.txt's project(), becomes
# the plug-in's version record: src/Main/Version.h is configured from
# cmake/Version.h.in into the build tree (TROVEHOLD_GENERATED_DIR/Main/Version.h).
# The record packs major.minor.patch.tweak into 8, 8, 12 and 4 bits; a part that
# does not fit would wrap silently, so it stops the configure instead.
set(TROVEHOLD_VERSION_TWEAK "${PROJECT_VERSION_TWEAK}")
if(TROVEHOLD_VERSION_TWEAK STREQUAL "")
    set(TROVEHOLD_VERSION_TWEAK 0)
endif()
foreach(part_limit IN ITEMS "MAJOR;255" "MINOR;255" "PATCH;4095")
    list(GET part_limit 0 part)
    list(GET part_limit 1 limit)
    if(PROJECT_VERSION_${part} GREATER limit)
        message(FATAL_ERROR "version ${PROJECT_VERSION}: ${part} is above ${limit}, which the version record cannot hold")
    endif()
endforeach()
if(TROVEHOLD_VERSION_TWEAK GREATER 15)
    message(FATAL_ERROR "version ${PROJECT_VERSION}: the fourth part is above 15, which the version record cannot hold")
endif()
math(EXPR TROVEHOLD_VERSION_PACKED
    "(${PROJECT_VERSION_MAJOR} << 24) | (${PROJECT_VERSION_MINOR} << 16) | (${PROJECT_VERSION_PATCH} << 4) | ${TROVEHOLD_VERSION_TWEAK}"
    OUTPUT_FORMAT HEXADECIMAL)

set(TROVEHOLD_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${TROVEHOLD_GENERATED_DIR}/Main/Version.h @ONLY)
