# What `cmake --install` puts where: the programs, and the files that make them a desktop
# program (menu entry, pages file type, icons, software-centre description), the manual
# pages and the bash completion. Every destination is relative to the prefix, so one build
# installs under /usr, /usr/local, /opt/anything or a staging DESTDIR; the programs read
# nothing from the build folder at run time. Rules are added only for what this build
# makes, so a build without the desktop program installs the command-line one alone.
include(GNUInstallDirs)

# Folders made on the way are 0755 whatever the umask of the one who installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(PAGEWARDEN_DESKTOP_ID org.example.pagewarden)
set(pagewarden_resources ${PROJECT_SOURCE_DIR}/resources)
set(pagewarden_staging ${PROJECT_BINARY_DIR}/install)
# The package's name, not the project's capitalised one.
set(PAGEWARDEN_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/pagewarden)

# A manual page with the project's version in its title line, compressed as Debian ships
# them (-n: no name or time stamp, so the same page makes the same bytes).
function(pagewarden_install_manual_page page)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REGEX REPLACE "\"Pagewarden [^\"]*\"" "\"Pagewarden ${PROJECT_VERSION}\"" text "${text}")
  file(WRITE ${pagewarden_staging}/man/${page}.in "${text}")
  configure_file(${pagewarden_staging}/man/${page}.in ${pagewarden_staging}/man/${page} COPYONLY)
  add_custom_command(OUTPUT ${pagewarden_staging}/man/${page}.gz
    COMMAND gzip -9nc ${page} > ${page}.gz
    WORKING_DIRECTORY ${pagewarden_staging}/man
    DEPENDS ${pagewarden_staging}/man/${page}
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${page} name)
  add_custom_target(pagewarden_man_${name} ALL DEPENDS ${pagewarden_staging}/man/${page}.gz)
  string(REGEX MATCH "[0-9]+$" section ${page})
  install(FILES ${pagewarden_staging}/man/${page}.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

if(TARGET pagewarden-cli)
  install(TARGETS pagewarden-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  pagewarden_install_manual_page(pagewarden-cli.1)
  install(FILES ${pagewarden_resources}/completion/pagewarden-cli.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME pagewarden-cli)
endif()

if(TARGET pagewarden)
  install(TARGETS pagewarden RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  pagewarden_install_manual_page(pagewarden.1)

  # The menu entry names the program by its installed path, so it starts the right one
  # whether or not the prefix's bin folder is on PATH. The prefix is known only at install
  # time (`cmake --install --prefix`, CPack), so the entry is written then.
  install(CODE "
    set(bindir \"${CMAKE_INSTALL_BINDIR}\")
    if(NOT IS_ABSOLUTE \"\${bindir}\")
      set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
    endif()
    set(DESKTOP_SOURCE \"${pagewarden_resources}/desktop/${PAGEWARDEN_DESKTOP_ID}.desktop\")
    set(DESKTOP_PROGRAM \"\${bindir}/pagewarden\")
    set(DESKTOP_OUTPUT \"${pagewarden_staging}/applications/${PAGEWARDEN_DESKTOP_ID}.desktop\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/DesktopEntry.cmake\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
         TYPE FILE FILES \"\${DESKTOP_OUTPUT}\")
  ")
  # Under the name the program's own registration uses, so that an install for one user
  # (--prefix ~/.local) leaves that registration nothing to write.
  install(FILES ${pagewarden_resources}/desktop/pagewarden-mime.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  install(FILES ${pagewarden_resources}/desktop/${PAGEWARDEN_DESKTOP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # An install onto the system itself rebuilds the databases that file managers read, so
  # the pages type and its program are known at once. A staged install (DESTDIR, the
  # package) leaves that to whoever installs the staged files.
  install(CODE "
    set(data \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
    find_program(update_mime update-mime-database)
    find_program(update_desktop update-desktop-database)
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND update_mime)
      execute_process(COMMAND \"\${update_mime}\" \"\${data}/mime\")
    endif()
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND update_desktop)
      execute_process(COMMAND \"\${update_desktop}\" \"\${data}/applications\")
    endif()
  ")

  # The program icon in the hicolor theme: the drawing itself, and pictures of the sizes
  # that menus, docks and software centres ask for, rendered from it at build time.
  set(icon ${pagewarden_resources}/icons/pagewarden.svg)
  if(EXISTS ${icon})
    find_program(PAGEWARDEN_RSVG_CONVERT rsvg-convert REQUIRED)
    set(pictures)
    foreach(size 16 22 24 32 48 64 128 256)
      set(picture ${pagewarden_staging}/icons/${size}x${size}/pagewarden.png)
      add_custom_command(OUTPUT ${picture}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${pagewarden_staging}/icons/${size}x${size}
        COMMAND ${PAGEWARDEN_RSVG_CONVERT} --width ${size} --height ${size} --output ${picture}
                ${icon}
        DEPENDS ${icon}
        VERBATIM)
      list(APPEND pictures ${picture})
      install(FILES ${picture}
              DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
    add_custom_target(pagewarden_icon_pictures ALL DEPENDS ${pictures})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  endif()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${PAGEWARDEN_INSTALL_DOCDIR})
add_custom_command(OUTPUT ${pagewarden_staging}/changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${pagewarden_staging}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(pagewarden_changelog ALL DEPENDS ${pagewarden_staging}/changelog.gz)
install(FILES ${pagewarden_staging}/changelog.gz DESTINATION ${PAGEWARDEN_INSTALL_DOCDIR})
