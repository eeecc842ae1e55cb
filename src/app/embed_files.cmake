# Compiles data files (the palettes, the icons) into a C++ source, so the program opens no file
# for them at run time. Included, it defines tq_embed_files(); run with -P, it writes the source.
#
#   tq_embed_files(OUTPUT <file.cpp> INCLUDE <header> TYPE <record> FUNCTION <accessor>
#                  DIR <folder> SUFFIX <.ext> NAMES <short names...>)
#
# writes `std::span<const TYPE> FUNCTION()` over {short name, bytes} records, in NAMES order; the
# bytes are the file's own, with no terminator added.

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "," ";" names "${NAMES}")
  set(body "")
  set(table "")
  set(index 0)
  foreach(name IN LISTS names)
    file(READ "${DIR}/${name}${SUFFIX}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    set(literal "")
    set(pos 0)
    while(pos LESS hex_length)
      string(SUBSTRING "${hex}" ${pos} 64 chunk)
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" chunk "${chunk}")
      string(APPEND literal "\n    \"${chunk}\"")
      math(EXPR pos "${pos} + 64")
    endwhile()
    if(literal STREQUAL "")
      set(literal " \"\"")
    endif()
    string(APPEND body "// ${name}${SUFFIX}\nconstexpr char kData${index}[] =${literal};\n")
    string(APPEND table "    {\"${name}\", std::string_view(kData${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE "${OUTPUT}.tmp"
       "// Generated at build time from ${DIR}; edit those files, not this one.\n"
       "#include \"${INCLUDE}\"\n\n#include <span>\n#include <string_view>\n\nnamespace {\n\n"
       "${body}\nconstexpr ${TYPE} kFiles[] = {\n${table}};\n\n}  // namespace\n\n"
       "std::span<const ${TYPE}> ${FUNCTION}() { return kFiles; }\n")
  # Only a changed source is recompiled.
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(tq_embed_script ${CMAKE_CURRENT_LIST_FILE})

function(tq_embed_files)
  cmake_parse_arguments(ARG "" "OUTPUT;INCLUDE;TYPE;FUNCTION;DIR;SUFFIX" "NAMES" ${ARGN})
  set(inputs)
  foreach(name IN LISTS ARG_NAMES)
    list(APPEND inputs ${ARG_DIR}/${name}${ARG_SUFFIX})
  endforeach()
  list(JOIN ARG_NAMES "," joined)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ARG_OUTPUT} -DINCLUDE=${ARG_INCLUDE} -DTYPE=${ARG_TYPE}
            -DFUNCTION=${ARG_FUNCTION} -DDIR=${ARG_DIR} -DSUFFIX=${ARG_SUFFIX} -DNAMES=${joined}
            -P ${tq_embed_script}
    DEPENDS ${inputs} ${tq_embed_script}
    COMMENT "Embedding ${ARG_DIR}"
    VERBATIM)
endfunction()
