# cmake -DOUTPUT=<file.inc> -DNAMES=<kA|kB> -DFILES=<a|b> -P EmbedTexts.cmake
#
# Writes a C++ fragment holding each file's bytes as an array, so texts kept as
# plain files in the source tree are built into a module without a hand-escaped
# copy in C++. For each pair NAME/FILE it defines
#   inline constexpr unsigned char NAME[] = {...};  // the file's bytes, no NUL
string(REPLACE "|" ";" NAMES "${NAMES}")
string(REPLACE "|" ";" FILES "${FILES}")
list(LENGTH NAMES count)
list(LENGTH FILES file_count)
if(NOT count EQUAL file_count)
  message(FATAL_ERROR "EmbedTexts: NAMES and FILES differ in length")
endif()
set(out "// Generated at build time from text files of the source tree: do not edit.\n#pragma once\n\n")
# Sixteen bytes a line (CMake regular expressions have no {n} counts).
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 row)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ "${file}" hex HEX)
  if(hex STREQUAL "")
    message(FATAL_ERROR "EmbedTexts: ${file} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${row})" "\\1\n    " bytes "${bytes}")
  string(APPEND out "// ${file}\ninline constexpr unsigned char ${name}[] = {\n    ${bytes}};\n\n")
endforeach()
file(WRITE "${OUTPUT}" "${out}")
