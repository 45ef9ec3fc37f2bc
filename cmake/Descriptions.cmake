# qel_compile_description(SOURCE <xml> OUTPUT <file>): compiles an XML description into its binary
# form at build time with qelxmlc. A relative SOURCE is taken from the current source folder, a
# relative OUTPUT from the current build folder. Targets of the same folder that list OUTPUT among
# their sources or dependencies get it rebuilt whenever the source or the compiler changes.
function(qel_compile_description)
  cmake_parse_arguments(arg "" "SOURCE;OUTPUT" "" ${ARGN})
  if(NOT arg_SOURCE OR NOT arg_OUTPUT OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qel_compile_description(SOURCE <xml> OUTPUT <file>)")
  endif()
  get_filename_component(source "${arg_SOURCE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output_dir "${output}" DIRECTORY)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND qelxmlc compile "${source}" -o "${output}"
    DEPENDS qelxmlc "${source}"
    COMMENT "Compiling description ${arg_SOURCE}"
    VERBATIM)
endfunction()
