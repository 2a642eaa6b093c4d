# `cpack -G DEB` in the build folder makes one Debian package of everything `cmake --install`
# installs, for the prefix /usr, stripped, with its dependencies worked out by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libwebhost)
set(CPACK_PACKAGE_VENDOR Vextron)
set(CPACK_PACKAGE_CONTACT "Vextron libwebhost developers <libwebhost@vextron.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Embedded HTTP and HTTPS servers for host processes")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "libwebhost.so lets a host process run embedded web servers from Appweb configuration "
  "files; webhost hosts them from the command line or as the systemd unit webhost@NAME, and "
  "servicelocatord is the local Service Locator. Its logrotate rule reopens the logs of every "
  "webhost, through systemd or through their pid files. Purging the package also removes what "
  "the services kept: /var/lib/webhost (registries, default certificates, trace files) and "
  "/var/log/webhost.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# The shipped rule keeps the logs in check; webhost runs without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The programs find the library and the trace engine beside them; private to the package, these
# need no shlibs lookup of their own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR}/webhost)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm
    ${CMAKE_CURRENT_LIST_DIR}/postrm ${CMAKE_CURRENT_LIST_DIR}/triggers
    ${CMAKE_CURRENT_LIST_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
