# The Linux package: the three programs, their manual pages, the desktop
# entry and icons, as a .deb through CPack. Runtime dependencies come from
# dpkg-shlibdeps, plus what WebKit runs beside the libraries it links: the
# helpers of its process sandbox and the GStreamer plugins that play the
# page's media.
install(TARGETS quillmark quillmark-headless quillmark-dsp RUNTIME DESTINATION bin)
# Installed as Debian strips its own programs: besides the symbols
# (CPACK_STRIP_FILES), the compilers' version notes, which nothing reads.
foreach(_qm_program quillmark quillmark-headless quillmark-dsp)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${_qm_program}\" COMMAND_ERROR_IS_FATAL ANY)")
endforeach()

# Manual pages and the changelog, compressed as Debian wants them: gzip at its
# best, without a name or a time stamp, so the same sources make the same file.
find_program(QUILLMARK_GZIP gzip REQUIRED)
function(_qm_gzip_configured template output)
  configure_file(${template} ${output} @ONLY)
  execute_process(COMMAND ${QUILLMARK_GZIP} -9nf ${output} RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${output}")
  endif()
endfunction()
foreach(_qm_program quillmark quillmark-headless quillmark-dsp)
  _qm_gzip_configured(${PROJECT_SOURCE_DIR}/src/app/desktop/man/${_qm_program}.1.in
                      ${QUILLMARK_GENERATED_DIR}/man/${_qm_program}.1)
  install(FILES ${QUILLMARK_GENERATED_DIR}/man/${_qm_program}.1.gz DESTINATION share/man/man1)
endforeach()
_qm_gzip_configured(${PROJECT_SOURCE_DIR}/src/app/desktop/changelog.in
                    ${QUILLMARK_GENERATED_DIR}/changelog)
install(FILES ${QUILLMARK_GENERATED_DIR}/changelog.gz DESTINATION share/doc/${QUILLMARK_PACKAGE_NAME})
# lintian's remarks the package answers, each with its reason beside it.
install(FILES ${PROJECT_SOURCE_DIR}/src/app/desktop/lintian-overrides
        DESTINATION share/lintian/overrides RENAME ${QUILLMARK_PACKAGE_NAME})
# The root install helper and the polkit action that lets pkexec start it.
install(TARGETS quillmark-install-helper RUNTIME DESTINATION ${QUILLMARK_INSTALL_HELPER_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUILLMARK_INSTALL_HELPER_DIR}/quillmark-install-helper\" COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${QUILLMARK_GENERATED_DIR}/${QUILLMARK_INSTALL_ACTION}.policy
        DESTINATION share/polkit-1/actions)
install(FILES ${QUILLMARK_GENERATED_DIR}/${QUILLMARK_IDENTIFIER}.desktop
        DESTINATION share/applications)
install(FILES ${QUILLMARK_GENERATED_DIR}/${QUILLMARK_IDENTIFIER}.metainfo.xml
        DESTINATION share/metainfo)
install(FILES ${QUILLMARK_GENERATED_DIR}/copyright DESTINATION share/doc/${QUILLMARK_PACKAGE_NAME})
foreach(_qm_size IN LISTS QUILLMARK_ICON_SIZES)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${_qm_size}x${_qm_size}.png
          DESTINATION share/icons/hicolor/${_qm_size}x${_qm_size}/apps
          RENAME ${QUILLMARK_PACKAGE_NAME}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/quillmark.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${QUILLMARK_PACKAGE_NAME}.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUILLMARK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${QUILLMARK_MAKER}")
set(CPACK_PACKAGE_CONTACT "${QUILLMARK_MAKER} <${QUILLMARK_CONTACT}>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLMARK_MAKER} <${QUILLMARK_CONTACT}>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUILLMARK_HOSTED_ORIGIN}")
# Debian's synopsis says what the package is, not its name again.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "meeting recorder for the Quillmark notes web app")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/src/app/desktop/description.txt)
set(CPACK_PACKAGING_INSTALL_PREFIX ${QUILLMARK_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# GStreamer plays what the page plays: plugins-base has the Ogg demuxer, the
# Opus decoder, playbin and the audio converters; plugins-good the WAV parser
# and the PulseAudio sink. They are dependencies, not recommendations: without
# them an <audio> element stays silent with no word to the user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "bubblewrap, xdg-dbus-proxy, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
# Updates install through the desktop's authorisation prompt; without it the
# app records as well and an update tells the user to use the package manager.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_STRIP_FILES ON)
include(CPack)
