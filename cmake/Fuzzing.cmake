# QEL_BUILD_FUZZ=ON builds the libFuzzer targets of tests/fuzz (clang only): everything is
# compiled with coverage instrumentation for the fuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (which aborts on the first finding); the targets link the fuzzer.
# With QEL_SANITIZE=address the same build also holds the test suite.
option(QEL_BUILD_FUZZ "Build the libFuzzer targets (clang only; no benchmarks; tests only with QEL_SANITIZE=address)" OFF)

if(QEL_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QEL_BUILD_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  if(NOT QEL_SANITIZE STREQUAL "" AND NOT QEL_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "QEL_BUILD_FUZZ brings AddressSanitizer: QEL_SANITIZE may only be empty or 'address'")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(QEL_SANITIZE_ADDRESS=1 QEL_POOL_SYSTEM_HEAP=1)
endif()

# A fuzzing build without the test suite makes neither the plug-in nor the test modules.
set(QEL_FUZZ_ONLY OFF)
if(QEL_BUILD_FUZZ AND NOT QEL_SANITIZE STREQUAL "address")
  set(QEL_FUZZ_ONLY ON)
endif()
