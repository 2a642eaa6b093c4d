# The systemd units and their helper, written at install time so that their paths are those of
# the prefix the tree is installed to (cmake --install --prefix X writes X/bin/webhost into them),
# not the prefix it was configured with.
#
# Units go to lib/systemd/system below the prefix, which systemd searches for /usr and
# /usr/local, unless pkg-config's systemd unit folder lies below the configured prefix.
set(default_unit_dir lib/systemd/system)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_get_variable(systemd_unit_dir systemd systemdsystemunitdir)
  if(systemd_unit_dir)
    cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${systemd_unit_dir}" NORMALIZE below_prefix)
    if(below_prefix)
      cmake_path(RELATIVE_PATH systemd_unit_dir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
                 OUTPUT_VARIABLE default_unit_dir)
    endif()
  endif()
endif()
set(WEBHOST_SYSTEMD_UNIT_DIR ${default_unit_dir} CACHE STRING
  "Folder of the systemd units: relative to the install prefix, or absolute")

install(CODE "
  set(WEBHOST_UNIT_SOURCES \"${CMAKE_CURRENT_SOURCE_DIR}/systemd\")
  set(WEBHOST_UNIT_STAGING \"${CMAKE_CURRENT_BINARY_DIR}/systemd\")
  set(WEBHOST_UNIT_DIR \"${WEBHOST_SYSTEMD_UNIT_DIR}\")
  set(WEBHOST_RELATIVE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(WEBHOST_RELATIVE_HELPERDIR \"${CMAKE_INSTALL_LIBEXECDIR}/webhost\")
  include(\"${CMAKE_CURRENT_SOURCE_DIR}/systemd/InstallUnits.cmake\")
" COMPONENT systemd)
