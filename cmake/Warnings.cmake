# Applied to our own targets only (third-party headers come in as SYSTEM).
add_library(tarnu_warnings INTERFACE)
target_compile_options(tarnu_warnings INTERFACE
  -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor -Wno-missing-field-initializers)
