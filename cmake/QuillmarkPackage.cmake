# The Linux package: the window executable, its desktop entry and icons, as a
# .deb through CPack. Runtime dependencies come from dpkg-shlibdeps, plus the
# helpers WebKit's process sandbox runs.
install(TARGETS quillmark RUNTIME DESTINATION bin)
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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QUILLMARK_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
# Updates install through the desktop's authorisation prompt; without it the
# app records as well and an update tells the user to use the package manager.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_STRIP_FILES ON)
include(CPack)
