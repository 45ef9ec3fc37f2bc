# QEL_UNITY_BUILD=ON compiles the library and the test programs as unity builds: batches of their
# sources in one translation unit each, so that the headers they share (the framework's, the
# standard library's, GoogleTest's) are read and their templates instantiated once a batch, not
# once a source. It is for builds made once from scratch (continuous integration): an edit then
# recompiles a whole batch. Sources whose file-local helpers clash with another source's, or that
# must not see another's macros (Xlib's), stay out of the batches.
option(QEL_UNITY_BUILD "Compile the library and the test programs in batches (unity build)" OFF)
set(QEL_UNITY_BATCH_SIZE 12 CACHE STRING "Sources per batch of a unity build")

include(${CMAKE_CURRENT_LIST_DIR}/UnitySkip.cmake)

# qel_unity_build(<target> [SKIP sources...]): batches the target's sources when unity builds are
# on. SKIP and the list qel_unity_skip_<target> of UnitySkip.cmake name the sources (relative to
# the folder the target is made in) that are compiled on their own. A source added to a target
# shifts the batches after it: when a batch then fails or warns, add the source the message names
# to the list.
function(qel_unity_build target)
  if(NOT QEL_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SKIP" ${ARGN})
  list(APPEND arg_SKIP ${qel_unity_skip_${target}})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QEL_UNITY_BATCH_SIZE})
  # A batch includes its sources, so gcc takes a class that a source defines for one defined in a
  # header: a test fixture in a source's anonymous namespace would warn for every test built on it.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  if(arg_SKIP)
    get_target_property(folder ${target} SOURCE_DIR)
    list(TRANSFORM arg_SKIP PREPEND ${folder}/)
    set_source_files_properties(${arg_SKIP} DIRECTORY ${folder} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
