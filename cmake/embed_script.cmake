# Run at build time (cmake -P): writes INPUT, a page script, into OUTPUT as a C++ header that
# holds its text in one string_view named NAME. The script is kept byte for byte, so what runs
# in the page is exactly the .js file.
file(READ "${INPUT}" text)
set(delimiter "ormelin_js")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the text )${delimiter}\" that ends the C++ literal it is put into")
endif()
file(WRITE "${OUTPUT}"
  "// Made at build time from ${SOURCE_NAME}; edit that file, not this one.\n"
  "#pragma once\n\n#include \"rules/script_text.h\"\n\n"
  "namespace ormelin::embedded {\n"
  "inline constexpr EmbeddedScript ${NAME}{\"${SOURCE_NAME}\", R\"${delimiter}(${text})${delimiter}\"};\n"
  "}  // namespace ormelin::embedded\n")
