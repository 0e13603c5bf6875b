# Sanitizers apply to the whole build tree, so that every object the tests
# link carries the same instrumentation.
if(QUILLMARK_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QUILLMARK_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUILLMARK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUILLMARK_SANITIZE must be empty, address or thread")
endif()

# Fuzz trees instrument everything for coverage; the fuzz executables add the
# libFuzzer driver themselves.
if(QUILLMARK_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUILLMARK_BUILD_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
