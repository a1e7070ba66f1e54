# Installing both programs with their desktop entry, icons, AppStream metadata and manual pages,
# and the Debian package made from that install (`cpack -G DEB`). Linux only for now; another
# platform's package would sit beside this file.
include(GNUInstallDirs)

set(MOONWAKE_APP_ID com.moonwake.desktop)
set(MOONWAKE_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

# The PNG sizes are drawn from the interface's favicon by scripts/draw-icons and committed: the
# emoji in it needs a browser's text rendering, which a build should not depend on.
find_program(GZIP gzip REQUIRED)
set(MOONWAKE_ICON_SVG ${CMAKE_SOURCE_DIR}/ui/public/favicon.svg)
set(moonwake_packaging_files)
foreach(size 32 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${MOONWAKE_APP_ID}.png)
endforeach()
install(FILES ${MOONWAKE_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${MOONWAKE_APP_ID}.svg)

# Manual pages and the changelog carry the project's version; Debian wants them compressed,
# and -n keeps the archive free of a time stamp.
foreach(name moonwake.1 moonwake-engine.1 changelog)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${name}.in ${MOONWAKE_PACKAGING_OUT}/${name} @ONLY)
  add_custom_command(
    OUTPUT ${MOONWAKE_PACKAGING_OUT}/${name}.gz
    COMMAND ${GZIP} -9nf -k ${MOONWAKE_PACKAGING_OUT}/${name}
    DEPENDS ${MOONWAKE_PACKAGING_OUT}/${name}
    COMMENT "Compressing ${name}")
  list(APPEND moonwake_packaging_files ${MOONWAKE_PACKAGING_OUT}/${name}.gz)
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/${MOONWAKE_APP_ID}.metainfo.xml.in
  ${MOONWAKE_PACKAGING_OUT}/${MOONWAKE_APP_ID}.metainfo.xml @ONLY)
add_custom_target(moonwake_packaging_files ALL DEPENDS ${moonwake_packaging_files})

install(TARGETS moonwake moonwake-engine RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${MOONWAKE_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${MOONWAKE_PACKAGING_OUT}/${MOONWAKE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${MOONWAKE_PACKAGING_OUT}/moonwake.1.gz ${MOONWAKE_PACKAGING_OUT}/moonwake-engine.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${MOONWAKE_PACKAGING_OUT}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: moonwake_<version>_<arch>.deb with its dependencies computed from the
# programs' linked libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moonwake)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Moonwake developers")
set(CPACK_PACKAGE_CONTACT "The Moonwake developers <developers@moonwake.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for an automated event-contract trading engine")
set(CPACK_PACKAGE_DESCRIPTION
  "Moonwake shows the balance, open positions, signals waiting for approval,\ntrades and markets of an automated trading engine for yes/no event contracts,\nin a desktop window over a local engine API service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's title and the interface draw emoji.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-color-emoji)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
