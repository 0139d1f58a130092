# The Debian package that `scripts/package` builds with CPack from the install rules:
# pagewarden_VERSION_ARCH.deb, its library dependencies computed from the binaries by
# dpkg-shlibdeps. The build is configured with the prefix /usr, which the package keeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pagewarden)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pagewarden developers")
set(CPACK_PACKAGE_CONTACT "The Pagewarden developers <pagewarden@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tells you when web pages change")
# Lines of fewer than 80 columns, as the package's control file shows them indented.
set(CPACK_PACKAGE_DESCRIPTION [=[
Pagewarden keeps a list of web pages and fetches each one when it is due
(hourly, daily, weekly, or only when asked). It decides whether a page changed
from its Last-modified header, or from a checksum of its text with dates and
long numbers left out, and marks changed pages in its list and in its
notification-area icon. It opens pages in the web browser or from a local copy
it keeps, and takes pages from bookmarks files, the clipboard and drag and
drop.

pagewarden-cli runs the same checks on the same pages files without a window,
from a terminal, cron or ssh.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Stage through DESTDIR, so the install rules see the package's own prefix and write it
# into the menu entry, and leave the system's databases to the package's triggers.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://pagewarden.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs load or run without linking it, which dpkg-shlibdeps cannot see: pages
# open in the browser through xdg-open; the window draws its SVG icons through Qt's SVG
# plugins, and the help window's search reads its index through Qt's SQLite driver.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
if(TARGET pagewarden)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libqt6svg6")
endif()
if(TARGET pagewarden_dialogs)
  get_target_property(dialogs_libraries pagewarden_dialogs LINK_LIBRARIES)
  if("Qt6::Help" IN_LIST dialogs_libraries)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libqt6sql6-sqlite")
  endif()
endif()
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
