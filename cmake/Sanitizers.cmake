# QEL_SANITIZE=address builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# QEL_SANITIZE=thread with ThreadSanitizer.
# Both define QEL_POOL_SYSTEM_HEAP: the pooled allocator then gives every block its own allocation
# of the system heap, so that the sanitizer sees overruns, uses after free and leaks of pooled
# blocks (the fuzz build does the same).
if(QEL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(QEL_SANITIZE_ADDRESS=1 QEL_POOL_SYSTEM_HEAP=1)
elseif(QEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(QEL_SANITIZE_THREAD=1 QEL_POOL_SYSTEM_HEAP=1)
elseif(NOT QEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QEL_SANITIZE must be empty, 'address' or 'thread'")
endif()
# Sanitizer builds are for checking, not speed: light optimisation and line tables only keep their
# compile time down while reports still name functions, files and lines.
if(NOT QEL_SANITIZE STREQUAL "")
  add_compile_options(-O1 -g1)
endif()

# Loadable modules are linked with every symbol resolved, except under clang's sanitizers: clang
# links the sanitizer runtime into programs only, and a module finds it in the program that
# loads it.
set(QEL_MODULE_LINK_CHECK -Wl,--no-undefined)
if(NOT QEL_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(QEL_MODULE_LINK_CHECK "")
endif()
