# Runs inside `cmake --install`: CMAKE_INSTALL_PREFIX is the prefix being installed to, and
# file(INSTALL) adds DESTDIR itself, so the paths written into the files never hold DESTDIR.
set(WEBHOST_BINDIR "${CMAKE_INSTALL_PREFIX}/${WEBHOST_RELATIVE_BINDIR}")
set(WEBHOST_LIBEXECDIR "${CMAKE_INSTALL_PREFIX}/${WEBHOST_RELATIVE_HELPERDIR}")
# The units' state and log folders: below /var for the prefix /usr, below the prefix otherwise.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(WEBHOST_LOCALSTATEDIR /var)
else()
  set(WEBHOST_LOCALSTATEDIR "${CMAKE_INSTALL_PREFIX}/var")
endif()

# Installs run side by side (a package build beside an install): each target root stages its
# files in a folder of its own.
string(MD5 root_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staging "${WEBHOST_UNIT_STAGING}/${root_key}")

# Writes <name>.in with the @VARIABLES@ above replaced and installs it into `destination`, a
# folder below the prefix unless it is absolute.
function(webhost_install_configured name destination)
  file(READ "${WEBHOST_UNIT_SOURCES}/${name}.in" text)
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE "${staging}/${name}" "${text}")
  cmake_path(ABSOLUTE_PATH destination BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
  file(INSTALL "${staging}/${name}" DESTINATION "${destination}" ${ARGN})
endfunction()

webhost_install_configured(servicelocatord.service "${WEBHOST_UNIT_DIR}")
webhost_install_configured(webhost@.service "${WEBHOST_UNIT_DIR}")
webhost_install_configured(webhost-folder "${WEBHOST_RELATIVE_HELPERDIR}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                   WORLD_EXECUTE)
