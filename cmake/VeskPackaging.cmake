# Packages made from the install tree with CPack:
#   Linux:   cpack -G DEB       vesk_<version>_amd64.deb, the application folder
#                               under /opt/vesk plus the desktop's entry points,
#                               and the library's header and pkg-config file
#   Windows: cpack -G NSIS;ZIP  VESK-<version>-win64.exe (64-bit installer into
#                               Program Files\VESK) and a .zip of the same folder
# The version is the root project()'s; nothing here repeats it. The simulator
# (vesk-devsim) is left out of both: it is a tool for tests and the demo, and
# on a user's machine its made-up ports would sit in the list beside the real ones.

set(VESK_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VESK_PUBLISHER "VESK Project")

set(CPACK_PACKAGE_VENDOR "${VESK_PUBLISHER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Control panel for VESK hole-position devices on a serial port")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
# Values reach the generators as written here (quotes, backslashes, $).
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
    set(CPACK_GENERATOR NSIS ZIP)
    set(CPACK_PACKAGE_NAME "VESK")
    set(CPACK_PACKAGE_FILE_NAME "VESK-${PROJECT_VERSION}-win64")
    set(CPACK_PACKAGE_INSTALL_DIRECTORY "VESK")
    # One key for every version, so a newer installer replaces the older one.
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "VESK")
    # Only the application folder: not the import library (component Devel),
    # which NSIS would otherwise offer as a second component.
    set(CPACK_COMPONENTS_ALL Unspecified)
    # The ZIP is the bare application folder.
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

    # The project's template is CMake's with "Target amd64-unicode" on top.
    list(PREPEND CMAKE_MODULE_PATH ${VESK_PACKAGING_DIR}/windows)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    # Also the Start-menu folder: Programs\VESK.
    set(CPACK_NSIS_PACKAGE_NAME "VESK")
    set(CPACK_NSIS_DISPLAY_NAME "VESK")
    set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/app/win/vesk.ico)
    set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/app/win/vesk.ico)
    # Apps & features shows the program's own icon, taken from the executable.
    set(CPACK_NSIS_INSTALLED_ICON_NAME "VESK.exe")
    # The Start-menu shortcuts, made here rather than from CPACK_PACKAGE_EXECUTABLES,
    # which expects the program in a bin folder. The second starts the program
    # with the support trace in %LOCALAPPDATA%\VESK\vesk-trace.log of whoever
    # starts it: a shortcut's arguments are not expanded, and the installer's
    # $LOCALAPPDATA is the installing user's, so --support-trace finds the
    # folder itself. Its name follows the installer's language (Chinese for a
    # Chinese Windows, English otherwise); the uninstaller removes either. An
    # upgrade first removes the shortcuts of the copy before it, in either
    # language and in the Start-menu folder that copy recorded, so that an
    # install in one language upgraded in the other leaves one of each.
    set(vesk_trace_link_en "VESK (support trace).lnk")
    set(vesk_trace_link_zh "VESK（支持跟踪）.lnk")
    set(vesk_earlier_menu "$SMPROGRAMS\\$MUI_TEMP")
    set(vesk_menu "$SMPROGRAMS\\$STARTMENU_FOLDER")
    set(CPACK_NSIS_CREATE_ICONS_EXTRA
        "ReadRegStr $MUI_TEMP SHCTX \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\" \"StartMenu\"
  \${If} $MUI_TEMP != \"\"
  \${AndIf} $MUI_TEMP != $STARTMENU_FOLDER
    Delete \"${vesk_earlier_menu}\\VESK.lnk\"
    Delete \"${vesk_earlier_menu}\\${vesk_trace_link_en}\"
    Delete \"${vesk_earlier_menu}\\${vesk_trace_link_zh}\"
    Delete \"${vesk_earlier_menu}\\Uninstall.lnk\"
    RMDir \"${vesk_earlier_menu}\"
  \${EndIf}
  Delete \"${vesk_menu}\\${vesk_trace_link_en}\"
  Delete \"${vesk_menu}\\${vesk_trace_link_zh}\"
  CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\VESK.lnk\" \"$INSTDIR\\VESK.exe\" \"\" \"$INSTDIR\\VESK.exe\" 0
  \${If} $LANGUAGE == \${LANG_SIMPCHINESE}
    CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\${vesk_trace_link_zh}\" \"$INSTDIR\\VESK.exe\" \"--support-trace\" \"$INSTDIR\\VESK.exe\" 0
  \${Else}
    CreateShortCut \"$SMPROGRAMS\\$STARTMENU_FOLDER\\${vesk_trace_link_en}\" \"$INSTDIR\\VESK.exe\" \"--support-trace\" \"$INSTDIR\\VESK.exe\" 0
  \${EndIf}")
    set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete \"$SMPROGRAMS\\$MUI_TEMP\\VESK.lnk\"
  Delete \"$SMPROGRAMS\\$MUI_TEMP\\${vesk_trace_link_zh}\"
  Delete \"$SMPROGRAMS\\$MUI_TEMP\\${vesk_trace_link_en}\"")
    # A newer version installs over the older one, so the language choice in
    # config.ini stays; removing the program removes that file with the folder
    # (and the template checks it as one of the files the uninstaller removes).
    set(CPACK_VESK_SETTINGS_FILE "config.ini")
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "Delete \"$INSTDIR\\${CPACK_VESK_SETTINGS_FILE}\"")
    set(CPACK_NSIS_MODIFY_PATH OFF)
    set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
    # Without a file of its own CPack would show CMake's licence.
    set(CPACK_RESOURCE_FILE_LICENSE ${VESK_PACKAGING_DIR}/windows/notice.txt)
    # Refuses to package an application folder without the user manual; hands
    # the installer the list of the folder's files for its in-use checks.
    set(CPACK_PRE_BUILD_SCRIPTS ${VESK_PACKAGING_DIR}/windows/check-staged.cmake
        ${VESK_PACKAGING_DIR}/windows/packaged-files.cmake)
    # One time stamp for every stripped file: the last commit's, else this file's.
    execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
        OUTPUT_VARIABLE vesk_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT vesk_epoch MATCHES "^[0-9]+$")
        file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt vesk_epoch "%s" UTC)
    endif()
    set(CPACK_VESK_SOURCE_DATE_EPOCH ${vesk_epoch})
    set(CPACK_PROJECT_CONFIG_FILE ${VESK_PACKAGING_DIR}/windows/cpack-project.cmake)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME "vesk")
    set(VESK_LINUX_PREFIX /opt/vesk)
    # The desktop files have absolute destinations outside the application
    # folder, so CPack installs with DESTDIR and this prefix.
    set(CPACK_SET_DESTDIR ON)
    set(CPACK_INSTALL_PREFIX ${VESK_LINUX_PREFIX})
    set(CPACK_PACKAGING_INSTALL_PREFIX ${VESK_LINUX_PREFIX})
    # One package of both components; "Unspecified" is every install rule that
    # names no component: the application folder.
    set(CPACK_COMPONENTS_ALL Unspecified vesk_desktop)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
    set(CPACK_DEBIAN_PACKAGE_NAME "vesk")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
    set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VESK_PUBLISHER} <packages@vesk-project.org>")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Besides the libraries: the fonts for device texts beyond the program's own font.
    get_property(vesk_font_packages GLOBAL PROPERTY VESK_FONT_PACKAGES)
    string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${vesk_font_packages})
    # The private library beside the program is found through its $ORIGIN run path.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
    # Purging also removes the user's config.ini (see the script).
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VESK_PACKAGING_DIR}/linux/postrm)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # The summary line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; CPack indents these lines.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "Picks the serial port of a VESK device, connects to it and shows its
hole position, firmware version and serial number, following ports being
plugged in and removed. Includes vesk-cli, a command-line client.

Serial ports belong to the dialout group: add your user to it
(sudo adduser <user> dialout), then log out and back in.")

    # ---- the desktop's entry points (component vesk_desktop), only in the package
    set(desktop_stage ${CMAKE_BINARY_DIR}/packaging)
    file(MAKE_DIRECTORY ${desktop_stage})
    file(CREATE_LINK ${VESK_LINUX_PREFIX}/vesk-cli ${desktop_stage}/vesk-cli SYMBOLIC)
    install(FILES ${desktop_stage}/vesk-cli DESTINATION /usr/bin
        COMPONENT vesk_desktop EXCLUDE_FROM_ALL)
    install(FILES ${VESK_PACKAGING_DIR}/linux/vesk.desktop DESTINATION /usr/share/applications
        COMPONENT vesk_desktop EXCLUDE_FROM_ALL)
    install(FILES ${VESK_PACKAGING_DIR}/linux/copyright DESTINATION /usr/share/doc/vesk
        COMPONENT vesk_desktop EXCLUDE_FROM_ALL)
    install(FILES ${VESK_PACKAGING_DIR}/linux/vesk.lintian-overrides
        DESTINATION /usr/share/lintian/overrides RENAME vesk
        COMPONENT vesk_desktop EXCLUDE_FROM_ALL)
    # For building against the library: its header, and a pkg-config file where
    # pkg-config looks by default.
    install(FILES ${PROJECT_SOURCE_DIR}/devlib/veskLibrary.h DESTINATION ${VESK_LINUX_PREFIX}/include
        COMPONENT vesk_desktop EXCLUDE_FROM_ALL)
    configure_file(${VESK_PACKAGING_DIR}/linux/veskLibrary.pc.in ${desktop_stage}/veskLibrary.pc @ONLY)
    set(pkgconfig_dir /usr/lib/pkgconfig)
    if(CMAKE_LIBRARY_ARCHITECTURE)
        set(pkgconfig_dir /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig)
    endif()
    install(FILES ${desktop_stage}/veskLibrary.pc DESTINATION ${pkgconfig_dir}
        COMPONENT vesk_desktop EXCLUDE_FROM_ALL)
    # Debian wants the change log and manual pages compressed, without a time stamp.
    find_program(VESK_GZIP gzip)
    foreach(doc changelog:/usr/share/doc/vesk vesk-cli.1:/usr/share/man/man1)
        string(REPLACE ":" ";" doc "${doc}")
        list(GET doc 0 name)
        list(GET doc 1 destination)
        add_custom_command(OUTPUT ${desktop_stage}/${name}.gz
            COMMAND ${VESK_GZIP} -9 -n -c ${VESK_PACKAGING_DIR}/linux/${name} > ${desktop_stage}/${name}.gz
            DEPENDS ${VESK_PACKAGING_DIR}/linux/${name}
            VERBATIM)
        list(APPEND vesk_package_docs ${desktop_stage}/${name}.gz)
        install(FILES ${desktop_stage}/${name}.gz DESTINATION ${destination}
            COMPONENT vesk_desktop EXCLUDE_FROM_ALL)
    endforeach()
    add_custom_target(vesk_package_docs ALL DEPENDS ${vesk_package_docs})

    # Menu icons: the Windows icon's image at the sizes desktops ask for.
    find_program(VESK_CONVERT convert)
    if(VESK_CONVERT)
        set(icon_source ${PROJECT_SOURCE_DIR}/app/win/vesk.ico)
        set(icons)
        foreach(size 16 22 24 32 48 64)
            set(icon ${desktop_stage}/icons/${size}x${size}/vesk.png)
            add_custom_command(OUTPUT ${icon}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${desktop_stage}/icons/${size}x${size}
                # -strip: no time stamps, so the same icon makes the same file.
                COMMAND ${VESK_CONVERT} ${icon_source} -resize ${size}x${size} -strip PNG32:${icon}
                DEPENDS ${icon_source}
                VERBATIM)
            list(APPEND icons ${icon})
            install(FILES ${icon} DESTINATION /usr/share/icons/hicolor/${size}x${size}/apps
                COMPONENT vesk_desktop EXCLUDE_FROM_ALL)
        endforeach()
        add_custom_target(vesk_icons ALL DEPENDS ${icons})
    else()
        message(WARNING "No ImageMagick 'convert': the package is made without menu icons")
    endif()
endif()

include(CPack)
