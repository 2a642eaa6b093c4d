# Runs inside `cmake --install`: CMAKE_INSTALL_PREFIX is the prefix being installed to, and
# file(INSTALL) adds DESTDIR itself, so the paths written into the files never hold DESTDIR.
set(WEBHOST_BINDIR "${CMAKE_INSTALL_PREFIX}/${WEBHOST_RELATIVE_BINDIR}")
set(WEBHOST_LIBEXECDIR "${CMAKE_INSTALL_PREFIX}/${WEBHOST_RELATIVE_HELPERDIR}")

# Writes <name>.in with the @VARIABLES@ above replaced and installs it into `destination`.
function(webhost_install_configured name destination)
  file(READ "${WEBHOST_UNIT_SOURCES}/${name}.in" text)
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE "${WEBHOST_UNIT_STAGING}/${name}" "${text}")
  file(INSTALL "${WEBHOST_UNIT_STAGING}/${name}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination}"
       ${ARGN})
endfunction()

webhost_install_configured(servicelocatord.service "${WEBHOST_UNIT_DIR}")
webhost_install_configured(webhost@.service "${WEBHOST_UNIT_DIR}")
webhost_install_configured(webhost-folder "${WEBHOST_RELATIVE_HELPERDIR}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                   WORLD_EXECUTE)
