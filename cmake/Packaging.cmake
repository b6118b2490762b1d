# Installation into the standard places, and the Debian package.
#
#   <bindir>/vexo-source-server
#   <prefix>/lib/vexo-source-server/vexo-window.so   the window, loaded by a copy that shows it
#   <datadir>/vexo-source-server/       the translations and config.ini.default, the settings
#                                        a user's first run starts from
#   <datadir>/applications/vexo-source-server.desktop
#   <datadir>/icons/hicolor/<N>x<N>/apps/vexo-source-server.png, and scalable/apps/*.svg
#   <prefix>/lib/systemd/user/vexo-source-server.service   headless mode as a user service
#   <docdir>/README.md, and docs/main-window.png and docs/dashboard.png that it shows
#
# `cpack` in the build directory makes the .deb; dpkg-shlibdeps finds its library packages.

set(VEXO_SYSTEMD_USER_UNIT_DIR lib/systemd/user CACHE STRING
    "Directory of systemd user units, relative to the installation prefix")

install(TARGETS vexo-source-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vexo-window LIBRARY DESTINATION ${VEXO_WINDOW_MODULE_DIR})

set(shipped_files ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/vorlane_zh_CN.qm
    ${PROJECT_SOURCE_DIR}/resources/config.ini.default)
if(VEXO_QTBASE_ZH_CN)
    list(APPEND shipped_files ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/qt_zh_CN.qm)
endif()
install(FILES ${shipped_files} DESTINATION ${CMAKE_INSTALL_DATADIR}/${PROJECT_NAME})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/main-window.png docs/dashboard.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# --- the program icon in the icon theme's sizes -----------------------------------------------

set(VEXO_ICON_SVG ${PROJECT_SOURCE_DIR}/resources/images/128.svg)
set(VEXO_ICON_SIZES 16 22 24 32 48 64 128 256)
set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/hicolor)
set(icon_files)
foreach(size IN LISTS VEXO_ICON_SIZES)
    set(png ${icon_dir}/${size}/vexo-source-server.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}/${size}
        COMMAND vexo-render-svg ${VEXO_ICON_SVG} ${png} ${size}
        DEPENDS vexo-render-svg ${VEXO_ICON_SVG}
        COMMENT "Rendering the ${size}x${size} program icon"
        VERBATIM)
    list(APPEND icon_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(vexo_theme_icons ALL DEPENDS ${icon_files})
install(FILES ${VEXO_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME vexo-source-server.svg)

# --- menu entry and user service ----------------------------------------------------------------

# Both name the binary by its absolute path, known only at install time: `cmake --install
# --prefix` and cpack choose the prefix then, and DESTDIR staging must not leak into it.
install(CODE "
    set(VEXO_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vexo-source-server\")
    string(MD5 stage \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(stage \"${CMAKE_CURRENT_BINARY_DIR}/launchers/\${stage}\")
    foreach(entry
            \"vexo-source-server.desktop|${CMAKE_INSTALL_DATADIR}/applications\"
            \"vexo-source-server.service|${VEXO_SYSTEMD_USER_UNIT_DIR}\")
        string(REPLACE \"|\" \";\" entry \"\${entry}\")
        list(GET entry 0 name)
        list(GET entry 1 dir)
        configure_file(\"${PROJECT_SOURCE_DIR}/resources/\${name}.in\" \"\${stage}/\${name}\" @ONLY)
        file(INSTALL \"\${stage}/\${name}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${dir}\")
    endforeach()
")

# --- Debian package ---------------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "VEXO")
set(CPACK_PACKAGE_CONTACT "VEXO maintainers <maintainers@vexo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Source server for a peer-to-peer video service")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Publishes directories of movie files as BitTorrent torrents, seeds them in place"
    "and serves the .torrent files and byte ranges of the movies over its own HTTP"
    "server, so that players can start before a swarm exists. Runs with a window and"
    "a tray icon, or headless as a systemd user service.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library packages come from dpkg-shlibdeps. Beside them: the country database that the peer
# list reads at run time, and the package of the flag images the peer list shows (the build
# embeds them from it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "geoip-database, famfamfam-flag-png")
include(CPack)
