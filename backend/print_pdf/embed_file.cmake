# Turns one file into a C++ source that defines its bytes as an array.
#   cmake -DINPUT=font.ttf -DOUTPUT=font.cpp -DNAME=kFont -P embed_file.cmake
# defines qd::print_pdf::embedded::NAME (unsigned char[]) and NAMESize.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line.
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace qd::print_pdf::embedded {\n\n"
  "extern const unsigned char ${NAME}[];\n"
  "extern const std::size_t ${NAME}Size;\n"
  "const unsigned char ${NAME}[] = {\n${bytes}};\n"
  "const std::size_t ${NAME}Size = sizeof(${NAME});\n\n"
  "}  // namespace qd::print_pdf::embedded\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
