# qel_embed_resources(TARGET <target> LIST <list-file> SYMBOL <name> [DEPENDS <files or targets...>])
#
# Embeds the files named by a resource list (format: tools/qelembed/README.md) into a target: at
# build time qelembed writes them as the table <name> (a `const qel::CResourceRow[]`) into a
# generated source of the current build folder, which is added to the target's sources. A
# relative LIST is taken from the current source folder.
#
# The table is rebuilt when the list, any file it names or qelembed changes (qelembed reports
# the files it read in a dependency file). Files that the build itself makes, such as compiled
# descriptions (qel_compile_description), are passed as DEPENDS so that they are made first; the
# list names them with the prefix "@build/", which stands for the list's folder mirrored into the
# build tree: for a list in <source>/Sources/plugins/Merivane, "@build/SharedData.xml" is
# <build>/Sources/plugins/Merivane/SharedData.xml, where qel_compile_description called in that
# folder puts an OUTPUT given as "SharedData.xml". (A list outside the source tree uses its own
# folder.) With a Makefile generator, call this in the folder whose CMakeLists.txt makes those files.
get_filename_component(QEL_RESOURCES_INCLUDE_DIR "${CMAKE_CURRENT_LIST_DIR}/../Sources" ABSOLUTE)

function(qel_embed_resources)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;LIST;SYMBOL" "DEPENDS")
  if(NOT arg_TARGET OR NOT arg_LIST OR NOT arg_SYMBOL OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qel_embed_resources(TARGET <target> LIST <list-file> SYMBOL <name> [DEPENDS <files...>])")
  endif()
  get_filename_component(list "${arg_LIST}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(list_dir "${list}" DIRECTORY)
  file(RELATIVE_PATH list_rel "${CMAKE_SOURCE_DIR}" "${list_dir}")
  if(list_rel MATCHES "^\\.\\.(/|$)" OR IS_ABSOLUTE "${list_rel}")
    set(build_dir "${list_dir}")
  else()
    set(build_dir "${CMAKE_BINARY_DIR}/${list_rel}")
  endif()

  string(MAKE_C_IDENTIFIER "${arg_TARGET}_${arg_SYMBOL}" stem)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/qelembed/${stem}.cpp")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/qelembed"
    COMMAND qelembed --build-dir "${build_dir}" --depfile "${output}.d" "${list}" "${output}" "${arg_SYMBOL}"
    DEPENDS qelembed "${list}" ${arg_DEPENDS}
    DEPFILE "${output}.d"
    COMMENT "Embedding the resources of ${arg_LIST} as ${arg_SYMBOL}"
    VERBATIM)
  target_sources(${arg_TARGET} PRIVATE "${output}")
  # The generated source includes "Core/CResourceTable.h" and needs nothing else, so the target
  # may be any target, the framework library included.
  set_property(SOURCE "${output}" TARGET_DIRECTORY ${arg_TARGET} APPEND PROPERTY INCLUDE_DIRECTORIES "${QEL_RESOURCES_INCLUDE_DIR}")
endfunction()

# qel_make_bank(SOURCE <txt> OUTPUT <cbf>): compiles a readable bank source into a bank file with
# qelbank at build time (format: tools/qelbank/qelbank.cpp). Relative paths are taken from the
# current source and build folders.
function(qel_make_bank)
  cmake_parse_arguments(arg "" "SOURCE;OUTPUT" "" ${ARGN})
  if(NOT arg_SOURCE OR NOT arg_OUTPUT OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qel_make_bank(SOURCE <txt> OUTPUT <cbf>)")
  endif()
  get_filename_component(source "${arg_SOURCE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output_dir "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND qelbank "${source}" "${output}"
    DEPENDS qelbank "${source}"
    COMMENT "Compiling bank ${arg_SOURCE}"
    VERBATIM)
endfunction()

# qel_make_palette_cache(SOURCE <xml> OUTPUT <file>): computes the dynamic colours of a description
# source into the palette cache item (one "adat" compressed block) with qelpalette at build time,
# for embedding as the default of the local item "ui-palette-cache".
function(qel_make_palette_cache)
  cmake_parse_arguments(arg "" "SOURCE;OUTPUT" "" ${ARGN})
  if(NOT arg_SOURCE OR NOT arg_OUTPUT OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qel_make_palette_cache(SOURCE <xml> OUTPUT <file>)")
  endif()
  get_filename_component(source "${arg_SOURCE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output_dir "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND qelpalette "${source}" "${output}"
    DEPENDS qelpalette "${source}"
    COMMENT "Computing the palette cache of ${arg_SOURCE}"
    VERBATIM)
endfunction()
