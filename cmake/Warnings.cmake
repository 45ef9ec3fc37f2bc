# Warning flags shared by every target of the project.
add_library(qel_warnings INTERFACE)
target_compile_options(qel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  # An answer that says a try was refused is used, wherever the build is made.
  -Werror=unused-result)
if(QEL_WERROR)
  target_compile_options(qel_warnings INTERFACE -Werror)
endif()
