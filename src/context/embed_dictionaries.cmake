# Compiles the word segmenter's dictionaries into the program: each file of cppjieba's dict folder
# that the segmenter reads is compressed with zstd at build time and written into a generated
# source with the size and SHA-256 of the original, so the program opens no dictionary of its own
# and can check what it unpacks before cppjieba reads it. Included, it adds the step to
# tq_context; run with -P, it writes the generated source.

if(CMAKE_SCRIPT_MODE_FILE)
  string(REPLACE "," ";" names "${NAMES}")
  set(body "")
  set(table "")
  set(index 0)
  foreach(name IN LISTS names)
    file(SIZE "${RAW_DIR}/${name}" size)
    file(SHA256 "${RAW_DIR}/${name}" sha256)
    file(SIZE "${PACKED_DIR}/${name}.zst" packed_size)
    file(READ "${PACKED_DIR}/${name}.zst" hex HEX)
    # Lines of 32 escaped bytes, then the rest.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    string(REPEAT "." 128 line)
    string(REGEX REPLACE "(${line})" "    \"\\1\"\n" escaped "${escaped}")
    string(REGEX REPLACE "(^|\n)(\\\\x[^\n]*)$" "\\1    \"\\2\"\n" escaped "${escaped}")
    if(escaped STREQUAL "")
      set(escaped "    \"\"\n")
    endif()
    string(APPEND body "// ${name}\nconstexpr char kPacked${index}[] =\n${escaped};\n\n")
    string(APPEND table "    {\"${name}\", ${size}, \"${sha256}\", "
                        "std::string_view(kPacked${index}, ${packed_size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE "${OUTPUT}.tmp"
       "// Generated at build time from ${RAW_DIR}; do not edit.\n\n"
       "${body}constexpr EmbeddedDictionary kEmbeddedDictionaries[] = {\n${table}};\n")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

find_program(TQ_ZSTD zstd REQUIRED)

set(tq_dict_dir ${PROJECT_SOURCE_DIR}/third_party/cppjieba/dict)
set(tq_dict_names jieba.dict.utf8 hmm_model.utf8 idf.utf8 stop_words.utf8)
set(tq_dict_packed_dir ${CMAKE_CURRENT_BINARY_DIR}/segmenter_dictionaries)
set(tq_dict_generated_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(tq_dict_source ${tq_dict_generated_dir}/segmenter_dictionaries.inc)

set(tq_dict_raw)
set(tq_dict_packed)
foreach(name IN LISTS tq_dict_names)
  list(APPEND tq_dict_raw ${tq_dict_dir}/${name})
  list(APPEND tq_dict_packed ${tq_dict_packed_dir}/${name}.zst)
  add_custom_command(
    OUTPUT ${tq_dict_packed_dir}/${name}.zst
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tq_dict_packed_dir}
    COMMAND ${TQ_ZSTD} -q -f -19 --no-progress ${tq_dict_dir}/${name}
            -o ${tq_dict_packed_dir}/${name}.zst
    # zstd gives the output the input's time, which may be older than the build's own files.
    COMMAND ${CMAKE_COMMAND} -E touch ${tq_dict_packed_dir}/${name}.zst
    DEPENDS ${tq_dict_dir}/${name}
    COMMENT "Compressing the segmenter dictionary ${name}"
    VERBATIM)
endforeach()

list(JOIN tq_dict_names "," tq_dict_joined)
add_custom_command(
  OUTPUT ${tq_dict_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tq_dict_generated_dir}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${tq_dict_source} -DNAMES=${tq_dict_joined}
          -DRAW_DIR=${tq_dict_dir} -DPACKED_DIR=${tq_dict_packed_dir}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${tq_dict_raw} ${tq_dict_packed} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the segmenter dictionaries"
  VERBATIM)
add_custom_target(tq_segmenter_dictionaries DEPENDS ${tq_dict_source})

# The generated file is included by embedded_dictionaries.cpp; the target waits for it on a first
# build, and the compiler's dependency file picks up later changes.
add_dependencies(tq_context tq_segmenter_dictionaries)
target_include_directories(tq_context PRIVATE ${tq_dict_generated_dir})
