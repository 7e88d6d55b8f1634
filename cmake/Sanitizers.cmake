# TARNU_SANITIZE=address  -> ASan + UBSan
# TARNU_SANITIZE=thread   -> TSan
set(TARNU_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan+UBSan) or 'thread' (TSan)")
set_property(CACHE TARNU_SANITIZE PROPERTY STRINGS "" address thread)

if(TARNU_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TARNU_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TARNU_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TARNU_SANITIZE must be empty, 'address' or 'thread'")
endif()
