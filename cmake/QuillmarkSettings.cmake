# Turns the build settings into generated sources: the settings header, the
# embedded page (Brotli-compressed), the desktop entry and, for Windows, the
# version resource and the side-by-side manifest. Everything derived from the
# hosted host is derived here, from that one value.

if(NOT QUILLMARK_HOSTED_HOST MATCHES "^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?$")
  message(FATAL_ERROR "QUILLMARK_HOSTED_HOST must be a host name, optionally with :port")
endif()
string(LENGTH "${QUILLMARK_UPDATER_PUBKEY}" _qm_key_length)
if(NOT _qm_key_length EQUAL 152)
  message(FATAL_ERROR "QUILLMARK_UPDATER_PUBKEY must be the 152-character base64 of a minisign public key file")
endif()

set(QUILLMARK_PRODUCT_NAME "Quillmark")
set(QUILLMARK_DESCRIPTION "Quillmark Meeting Intelligence")
set(QUILLMARK_PACKAGE_NAME "quillmark")
# Where the .deb installs (CPack's prefix), and the root install helper in
# the package's private folder under it: pkexec runs it by this path, its
# polkit action names the same path, and the app starts it from there.
set(QUILLMARK_PACKAGE_PREFIX "/usr")
set(QUILLMARK_INSTALL_HELPER_NAME "quillmark-install-helper")
set(QUILLMARK_INSTALL_HELPER_DIR "lib/${QUILLMARK_PACKAGE_NAME}")
set(QUILLMARK_INSTALL_HELPER_PATH
    "${QUILLMARK_PACKAGE_PREFIX}/${QUILLMARK_INSTALL_HELPER_DIR}/${QUILLMARK_INSTALL_HELPER_NAME}")
set(QUILLMARK_VERSION "${PROJECT_VERSION}")
# Only the self-update test's own tree sets this: it builds an older-looking
# copy that must update itself to this one.
if(QUILLMARK_TEST_VERSION)
  set(QUILLMARK_VERSION "${QUILLMARK_TEST_VERSION}")
endif()
set(QUILLMARK_HOSTED_ORIGIN "https://${QUILLMARK_HOSTED_HOST}/")
set(QUILLMARK_REMOTE_PATTERN "https://${QUILLMARK_HOSTED_HOST}/*")
set(QUILLMARK_UPDATE_MANIFEST_URL "https://${QUILLMARK_HOSTED_HOST}/desktop/latest.json")
string(REPLACE "." ";" _qm_id_labels "${QUILLMARK_IDENTIFIER}")
list(LENGTH _qm_id_labels _qm_id_count)
if(_qm_id_count LESS 2)
  message(FATAL_ERROR "QUILLMARK_IDENTIFIER must be a reverse-domain name with at least two labels")
endif()
list(GET _qm_id_labels 1 QUILLMARK_COMPANY_NAME)

set(QUILLMARK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QUILLMARK_GENERATED_DIR}/quillmark)

configure_file(${CMAKE_SOURCE_DIR}/src/config/build_settings.hpp.in
               ${QUILLMARK_GENERATED_DIR}/quillmark/build_settings.hpp @ONLY)

# The placeholder page: its line breaks are CR LF by definition, so the
# template is written with plain newlines and converted here.
configure_file(${CMAKE_SOURCE_DIR}/src/window/offline/index.html.in
               ${QUILLMARK_GENERATED_DIR}/offline/index.html @ONLY NEWLINE_STYLE CRLF)
find_program(QUILLMARK_BROTLI brotli REQUIRED)
execute_process(
  COMMAND ${QUILLMARK_BROTLI} --quality=11 --force --output=${QUILLMARK_GENERATED_DIR}/offline/index.html.br
          ${QUILLMARK_GENERATED_DIR}/offline/index.html
  RESULT_VARIABLE _qm_brotli_result)
if(NOT _qm_brotli_result EQUAL 0)
  message(FATAL_ERROR "brotli could not compress the embedded page")
endif()
file(READ ${QUILLMARK_GENERATED_DIR}/offline/index.html.br _qm_page_hex HEX)
string(LENGTH "${_qm_page_hex}" _qm_page_hex_length)
math(EXPR QUILLMARK_INDEX_HTML_BR_SIZE "${_qm_page_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," QUILLMARK_INDEX_HTML_BR_BYTES "${_qm_page_hex}")
file(SIZE ${QUILLMARK_GENERATED_DIR}/offline/index.html QUILLMARK_INDEX_HTML_SIZE)

# The offline page the window shows when the hosted origin cannot be reached:
# small, so stored as it is.
configure_file(${CMAKE_SOURCE_DIR}/src/window/offline/offline.html.in
               ${QUILLMARK_GENERATED_DIR}/offline/offline.html @ONLY)
file(READ ${QUILLMARK_GENERATED_DIR}/offline/offline.html _qm_offline_hex HEX)
string(LENGTH "${_qm_offline_hex}" _qm_offline_hex_length)
math(EXPR QUILLMARK_OFFLINE_HTML_SIZE "${_qm_offline_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," QUILLMARK_OFFLINE_HTML_BYTES "${_qm_offline_hex}")

# The window icon: 32 x 32 RGBA, 8 bits per channel, drawn by scripts/make-icons.py.
file(READ ${CMAKE_SOURCE_DIR}/icons/32x32.rgba _qm_icon_hex HEX)
string(LENGTH "${_qm_icon_hex}" _qm_icon_hex_length)
if(NOT _qm_icon_hex_length EQUAL 8192)
  message(FATAL_ERROR "icons/32x32.rgba must hold 4096 bytes")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," QUILLMARK_WINDOW_ICON_BYTES "${_qm_icon_hex}")
# The icon at every size the package installs (QuillmarkPackage.cmake): the
# window carries them all, so the desktop never scales a small one up.
set(QUILLMARK_ICON_SIZES 16 24 32 48 64 128 256 512)
set(QUILLMARK_WINDOW_ICON_PNG_ARRAYS "")
set(QUILLMARK_WINDOW_ICON_PNG_ROWS "")
list(LENGTH QUILLMARK_ICON_SIZES QUILLMARK_WINDOW_ICON_PNG_COUNT)
foreach(_qm_size IN LISTS QUILLMARK_ICON_SIZES)
  set(_qm_png ${CMAKE_SOURCE_DIR}/icons/${_qm_size}x${_qm_size}.png)
  file(READ ${_qm_png} _qm_png_hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _qm_png_bytes "${_qm_png_hex}")
  string(APPEND QUILLMARK_WINDOW_ICON_PNG_ARRAYS
         "const std::uint8_t kIconPng${_qm_size}[] = {${_qm_png_bytes}};\n")
  string(APPEND QUILLMARK_WINDOW_ICON_PNG_ROWS
         "    WindowIconPngData{${_qm_size}, kIconPng${_qm_size}, sizeof kIconPng${_qm_size}},\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_qm_png})
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/src/window/embedded_assets_data.hpp.in
               ${QUILLMARK_GENERATED_DIR}/embedded_assets_data.hpp @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/window/embedded_assets_data.cpp.in
               ${QUILLMARK_GENERATED_DIR}/embedded_assets_data.cpp @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/32x32.rgba)

# This build's release time: update packages signed before it are older than
# this build and are refused. A release sets QUILLMARK_RELEASE_TIME (or
# SOURCE_DATE_EPOCH) to the release commit's time; a checkout without either
# uses its commit's time. Never the time of configuring: a build made later
# than its release would refuse genuine updates signed in between. Without
# any of them the build knows no release time, says so here, and installs no
# update (it cannot tell an older package from a newer one).
if(DEFINED QUILLMARK_RELEASE_TIME AND NOT QUILLMARK_RELEASE_TIME STREQUAL "")
  set(_qm_release_time "${QUILLMARK_RELEASE_TIME}")
  set(_qm_release_time_from "QUILLMARK_RELEASE_TIME")
elseif(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(_qm_release_time "$ENV{SOURCE_DATE_EPOCH}")
  set(_qm_release_time_from "SOURCE_DATE_EPOCH")
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE _qm_release_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _qm_git_result ERROR_QUIET)
  set(_qm_release_time_from "the commit time of the checkout")
  if(NOT _qm_git_result EQUAL 0)
    set(_qm_release_time "")
  endif()
endif()
if(_qm_release_time STREQUAL "")
  message(WARNING "This build has no known release time: neither QUILLMARK_RELEASE_TIME nor "
                  "SOURCE_DATE_EPOCH is set, and ${PROJECT_SOURCE_DIR} is not a git checkout. It will refuse "
                  "to install updates. Set -DQUILLMARK_RELEASE_TIME=<seconds since the epoch of the release "
                  "commit> (or SOURCE_DATE_EPOCH) to build a release.")
  set(QUILLMARK_RELEASE_TIME_VALUE "std::nullopt")
elseif(_qm_release_time MATCHES "^[0-9]+$")
  set(QUILLMARK_RELEASE_TIME_VALUE "std::int64_t{${_qm_release_time}}")
else()
  message(FATAL_ERROR "${_qm_release_time_from} must be whole seconds since the Unix epoch, not \"${_qm_release_time}\"")
endif()
configure_file(${CMAKE_SOURCE_DIR}/src/config/release_time.hpp.in ${QUILLMARK_GENERATED_DIR}/quillmark/release_time.hpp @ONLY)
# The release's date, for the AppStream release entry and the copyright year
# (string(TIMESTAMP) reads SOURCE_DATE_EPOCH, so it is pointed at the release;
# a build without a release time shows the day it was configured, which only
# labels the package).
set(_qm_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(_qm_release_time STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${_qm_release_time}")
endif()
string(TIMESTAMP QUILLMARK_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP QUILLMARK_COPYRIGHT_YEAR "%Y" UTC)
string(TIMESTAMP QUILLMARK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
if(_qm_saved_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${_qm_saved_epoch}")
endif()

configure_file(${CMAKE_SOURCE_DIR}/src/app/desktop/quillmark.desktop.in
               ${QUILLMARK_GENERATED_DIR}/${QUILLMARK_IDENTIFIER}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/app/desktop/quillmark.metainfo.xml.in
               ${QUILLMARK_GENERATED_DIR}/${QUILLMARK_IDENTIFIER}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/src/app/desktop/copyright.in ${QUILLMARK_GENERATED_DIR}/copyright @ONLY)
# The polkit action the install helper runs under: its own, so the prompt
# names the app and what it installs.
set(QUILLMARK_INSTALL_ACTION "${QUILLMARK_IDENTIFIER}.install-update")
configure_file(${CMAKE_SOURCE_DIR}/src/app/desktop/install-update.policy.in
               ${QUILLMARK_GENERATED_DIR}/${QUILLMARK_INSTALL_ACTION}.policy @ONLY)
if(WIN32)
  configure_file(${CMAKE_SOURCE_DIR}/src/app/windows/quillmark.rc.in
                 ${QUILLMARK_GENERATED_DIR}/quillmark.rc @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/src/app/windows/quillmark.exe.manifest.in
                 ${QUILLMARK_GENERATED_DIR}/quillmark.exe.manifest @ONLY)
endif()
