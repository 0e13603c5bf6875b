# One warning set for every target of ours; third-party headers come in as
# system includes so they stay out of it.
add_library(quillmark_warnings INTERFACE)
target_compile_options(quillmark_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# GCC 12 reports impossible overlaps inside libstdc++'s std::string at -O3
# (GCC bug 105329); the warning says nothing about our code there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(quillmark_warnings INTERFACE -Wno-restrict)
endif()
if(QUILLMARK_WARNINGS_AS_ERRORS)
  target_compile_options(quillmark_warnings INTERFACE -Werror)
endif()
