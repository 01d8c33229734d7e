# Turns a file into a C++ source holding its bytes: cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed_file.cmake
# The source defines `std::span<const unsigned char> NAME()` in namespace ui.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; do not edit.\n"
    "#include <cstddef>\n#include <span>\n\nnamespace ui {\nnamespace {\n"
    "const unsigned char bytes[${size}] = {\n${bytes}\n};\n}  // namespace\n\n"
    "std::span<const unsigned char> ${NAME}() {\n    return {bytes, ${size}};\n}\n\n}  // namespace ui\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
