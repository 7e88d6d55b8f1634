# TARNU_SANITIZE=address  -> ASan + UBSan
# TARNU_SANITIZE=thread   -> TSan
# TARNU_SANITIZE=fuzz     -> libFuzzer coverage + ASan+UBSan, clang only; adds the fuzz targets
set(TARNU_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan+UBSan), 'thread' (TSan) or 'fuzz'")
set_property(CACHE TARNU_SANITIZE PROPERTY STRINGS "" address thread fuzz)

if(TARNU_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TARNU_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(TARNU_SANITIZE STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNU_SANITIZE=fuzz needs clang (scripts/fuzz uses clang++-19)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT TARNU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TARNU_SANITIZE must be empty, 'address', 'thread' or 'fuzz'")
endif()
