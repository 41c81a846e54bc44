# The Debian package kestrel-updater, made by scripts/package (cpack -G DEB)
# from a build configured for /usr. It installs where the build was
# configured to install, so that the paths the manual pages name are true.
#
# Dependencies: the libraries the programs link come from dpkg-shlibdeps
# (dpkg-dev, which needs `file` to find the programs). What they load at run
# time without linking it is named here: the Qt platform plugins that open
# the window, the SVG icon engine that draws its icon, and the system's CA
# certificates that the HTTPS product lookup trusts.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kestrel-updater")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Kestrel Updater developers <kestrel-updater@brenntal.example>"
  CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "updater for the data folder of Kestrel aviation navigation devices")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Brings the maps, AIP charts, airspace, waypoints and elevation files of a\n\
Kestrel portable aviation navigation device up to date from the maker's\n\
update service. Every file is verified against its MD5 digest before it\n\
replaces the copy on the medium, and oversized chart images are reduced to\n\
fit the device's memory.\n\
.\n\
kestrel-update is the window; kestrel-update-cli does the same in a terminal\n\
and in scripts.")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, qt6-translations-l10n, ca-certificates")
# The window on a Wayland desktop, and the services that tell the programs
# about cards, power and the network (each is optional: without it the
# programs go on as on a server). libsystemd0, the bus library, comes from
# dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, udisks2")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
# The Debian revision: the package's own changelog (changelog.Debian) is the
# record of its changes, as for any package made from an upstream release.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# Built with debugging information like every build here; shipped without it,
# stripped as Debian strips programs (StripPackaged.cmake).
set(CPACK_STRIP_FILES OFF)
find_program(KESTREL_STRIP NAMES strip)
set(CPACK_KESTREL_STRIP "${KESTREL_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripPackaged.cmake)
# Folders the package holds get the usual modes whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# What Debian asks of every package beside the programs: the copyright file
# and the package's changelog, compressed, in share/doc/kestrel-updater, with
# lintian's overrides for what does not apply to a package outside Debian;
# and the AppStream metainfo that lets software centres list the window.
include(GNUInstallDirs)
set(kestrel_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${kestrel_changelog}
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/data/debian/changelog > ${kestrel_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog
  COMMENT "Compressing the package's changelog"
  VERBATIM)
add_custom_target(kestrel_changelog ALL DEPENDS ${kestrel_changelog})
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${kestrel_changelog}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrel-updater)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kestrel-updater)
install(FILES ${PROJECT_SOURCE_DIR}/data/example.brenntal.kestrel_update.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
