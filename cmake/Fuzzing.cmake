# QEL_BUILD_FUZZ=ON builds the libFuzzer targets of tests/fuzz (clang only): everything is
# compiled with coverage instrumentation for the fuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (which aborts on the first finding); the targets link the fuzzer.
option(QEL_BUILD_FUZZ "Build the libFuzzer targets (clang only; skips tests and benchmarks)" OFF)

if(QEL_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QEL_BUILD_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(NOT QEL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QEL_BUILD_FUZZ brings its own sanitizers: leave QEL_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(QEL_SANITIZE_ADDRESS=1 QEL_POOL_SYSTEM_HEAP=1)
endif()
