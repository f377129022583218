# Writes the bytes of IN as a C++ array named NS::SYMBOL into OUT (run with cmake -P).
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <span>\nnamespace ${NS} {\nnamespace {\nalignas(16) const unsigned char data[${size} + 1] = {\n${bytes}0};\n}\nextern const std::span<const unsigned char> ${SYMBOL};\nconst std::span<const unsigned char> ${SYMBOL}{data, ${size}};\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
