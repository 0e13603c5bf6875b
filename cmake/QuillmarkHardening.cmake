# The distribution's hardening flags, as dpkg-buildflags gives them to every
# Debian package: stack protector, fortified libc calls, format checks, and a
# read-only relocation table bound at start-up (RELRO + BIND_NOW). The
# executables are PIE as the compiler builds them by default; this asks for it
# explicitly so a compiler configured otherwise cannot drop it.
#
# Only for optimised native builds: sanitizer and fuzz trees bring their own
# instrumentation (and _FORTIFY_SOURCE's checked calls hide overflows from
# ASan's own interceptors), a Debug build cannot fortify (glibc warns, and
# warnings are errors), and the Windows cross-build has no dpkg flags.
option(QUILLMARK_HARDEN "Build with the hardening flags of dpkg-buildflags" ON)

set(_qm_harden_reason "")
if(NOT QUILLMARK_HARDEN)
  set(_qm_harden_reason "QUILLMARK_HARDEN is off")
elseif(WIN32)
  set(_qm_harden_reason "Windows build")
elseif(NOT QUILLMARK_SANITIZE STREQUAL "" OR QUILLMARK_BUILD_FUZZ)
  set(_qm_harden_reason "sanitizer or fuzz build")
elseif(CMAKE_BUILD_TYPE STREQUAL "" OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(_qm_harden_reason "unoptimised build")
endif()

if(NOT _qm_harden_reason STREQUAL "")
  message(STATUS "Hardening flags: not used (${_qm_harden_reason})")
  return()
endif()

find_program(QUILLMARK_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QUILLMARK_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "dpkg-buildflags not found (Debian package dpkg-dev); "
                      "or configure with -DQUILLMARK_HARDEN=OFF for an unhardened build")
endif()

# hardening=+all adds BIND_NOW to Debian's defaults. Optimisation and debug
# information stay the build type's choice, and source paths stay absolute so
# debuggers and sanitizer reports find the files; the rest is taken as given.
function(_qm_buildflags variable out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${QUILLMARK_DPKG_BUILDFLAGS} --get ${variable}
    OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed")
  endif()
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  list(FILTER _flags EXCLUDE REGEX "^(-O.*|-g.*|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
  set(${out} ${_flags} PARENT_SCOPE)
endfunction()

_qm_buildflags(CPPFLAGS _qm_cppflags)
_qm_buildflags(CXXFLAGS _qm_cxxflags)
_qm_buildflags(LDFLAGS _qm_ldflags)
add_compile_options(${_qm_cppflags} ${_qm_cxxflags})
add_link_options(${_qm_ldflags})
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
message(STATUS "Hardening flags: ${_qm_cppflags} ${_qm_cxxflags} | ${_qm_ldflags}")
