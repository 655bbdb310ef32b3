# Writes a header that holds a file's bytes as an array, for a text too long
# for one string literal on every compiler:
#   cmake -DINPUT=file -DOUTPUT=header.h -DNAME=kName -P EmbedFile.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Lines of a readable length.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}"
    "#pragma once\n// Made by the build from ${INPUT}.\n\n"
    "inline constexpr unsigned char ${NAME}[] = {\n${bytes}\n};\n")
