# The Debian package, made by CPack's DEB generator from the same install rules as
# `cmake --install` (scripts/package runs it). dpkg-shlibdeps works out the dependencies from
# the installed binaries; xscreensaver is recommended, as the hacks' host.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sweeps)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "sweeps maintainers <maintainers@users.noreply.c-seed-f548edee.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "line-art animations of the DOS era as screensavers")
# The synopsis is the summary above; CPack indents these lines and marks the empty one.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Twelve small line-art animations from the DOS era, re-created faithfully on
an emulated 1990 PC: a line that glides across the screen, trails and fans
of XOR lines in random colours, brightness ramps loaded into the VGA
palette, and outlines that morph from one random shape to the next.

The sweeps command lists, runs and records them, in a window, in a terminal
or as an animated GIF. The command sweeps screensaver install adds the
twelve to xscreensaver's list, where each has its settings.")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xscreensaver)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories of the package are root's and 0755, as Debian's policy has them.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

# The Debian changelog, compressed as Debian's policy asks, in the documentation folder.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/docs/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${CMAKE_BINARY_DIR}/docs/changelog.gz
          -P ${CMAKE_SOURCE_DIR}/cmake/run_to_file.cmake -- gzip -9nc
          ${CMAKE_SOURCE_DIR}/packaging/changelog
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(sweeps_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/docs/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/docs/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's lintian overrides, each with its reason (installed where lintian reads them).
if(SWEEPS_DEBIAN_BUILD_FLAGS)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME sweeps)
endif()
