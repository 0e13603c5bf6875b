# Header-only libraries for a cross-build: only their own folders are made
# visible (never the build machine's /usr/include, whose C library headers
# would shadow the target's).
set(_qm_cross_include ${CMAKE_BINARY_DIR}/cross-include)
foreach(_qm_dir nlohmann tl)
  if(NOT EXISTS /usr/include/${_qm_dir})
    message(FATAL_ERROR "/usr/include/${_qm_dir} is missing: install nlohmann-json3-dev and libexpected-dev")
  endif()
  file(MAKE_DIRECTORY ${_qm_cross_include})
  file(CREATE_LINK /usr/include/${_qm_dir} ${_qm_cross_include}/${_qm_dir} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_qm_cross_include})
