# cmake -DINPUT=<font> -DOUTPUT=<cpp> -P embed_font.cmake: the font as a constant byte array.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace tarnvik::ai::pixelpack {\n"
  "extern const unsigned char kEmbeddedFont[];\n"
  "extern const std::size_t kEmbeddedFontSize;\n"
  "alignas(16) const unsigned char kEmbeddedFont[] = {${bytes}};\n"
  "const std::size_t kEmbeddedFontSize = ${size};\n"
  "}  // namespace tarnvik::ai::pixelpack\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
