# Builds the Debian package with CPack, installs it with dpkg into a scratch root with a scratch
# database, checks its files and that the packaged webhost runs with the packaged library, then
# removes and purges it and checks nothing is left.
include(${CMAKE_CURRENT_LIST_DIR}/PackagingSteps.cmake)
file(REMOVE_RECURSE ${SCRATCH})
set(root ${SCRATCH}/root)
set(admin ${SCRATCH}/admin)
file(MAKE_DIRECTORY ${root} ${admin}/info ${admin}/updates ${admin}/triggers ${SCRATCH}/state)
file(TOUCH ${admin}/status ${admin}/available)

execute_process(COMMAND cpack -Wno-dev --config ${BUILD_DIR}/CPackConfig.cmake -B ${SCRATCH}/out
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB package ${SCRATCH}/out/libwebhost_*.deb)
if(result OR NOT package)
  message(FATAL_ERROR "cpack failed: ${result}\n${output}")
endif()
list(GET package 0 package)

# The machine's packages are not in the scratch database, so dependencies cannot be met there.
# Maintainer scripts run outside a chroot with DPKG_ROOT set, and leave this machine alone.
set(dpkg dpkg --root=${root} --admindir=${admin} --log=${SCRATCH}/dpkg.log --force-not-root
         --force-script-chrootless --force-depends)
macro(dpkg_step)
  execute_process(COMMAND ${dpkg} ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(result)
    message(FATAL_ERROR "dpkg ${ARGN}: ${result}\n${output}")
  endif()
endmacro()

dpkg_step(--install ${package})
foreach(file usr/bin/webhost usr/bin/servicelocatord usr/lib/libwebhost.so.1
             usr/lib/webhost/vx_traceengine.so usr/include/libwebhost/libwebhost.h
             usr/lib/pkgconfig/libwebhost.pc usr/lib/systemd/system/webhost@.service
             usr/lib/systemd/system/servicelocatord.service usr/libexec/webhost/webhost-folder
             usr/share/webhost/examples/application-server.conf etc/logrotate.d/webhost)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "the package lacks ${file}")
  endif()
endforeach()
file(READ ${root}/usr/lib/systemd/system/webhost@.service unit)
if(NOT unit MATCHES "\nExecStart=/usr/libexec/webhost/webhost-folder ")
  message(FATAL_ERROR "the packaged unit does not run the packaged helper:\n${unit}")
endif()
# The rule is the operator's to edit: a conffile, kept on removal and removed on purge.
execute_process(COMMAND dpkg-deb --info ${package} conffiles OUTPUT_VARIABLE conffiles)
if(NOT conffiles STREQUAL "/etc/logrotate.d/webhost\n")
  message(FATAL_ERROR "the package's conffiles are not the logrotate rule: ${conffiles}")
endif()
execute_process(COMMAND dpkg-deb --field ${package} Recommends OUTPUT_VARIABLE recommends)
if(NOT recommends MATCHES "logrotate")
  message(FATAL_ERROR "the package does not recommend logrotate: ${recommends}")
endif()
execute_process(COMMAND readelf -S ${root}/usr/lib/libwebhost.so.1 OUTPUT_VARIABLE sections)
if(sections MATCHES "\\.debug_info")
  message(FATAL_ERROR "the packaged library is not stripped")
endif()

if(NOT EXISTS /etc/vextron/registry.reg)
  file(WRITE ${SCRATCH}/site.conf "Listen 127.0.0.1:0\nDocuments .\n")
  run_with_scratch_state(check ${SCRATCH}/state ${root}/usr/bin/webhost --check
                         ${SCRATCH}/site.conf)
  if(check_rc)
    message(FATAL_ERROR "the packaged webhost refuses a good file: ${check_rc}\n${check_text}")
  endif()
endif()

# What the units leave behind (DynamicUser= keeps the real folders under private/).
set(service_folders var/lib/webhost var/lib/private/webhost var/log/webhost
                    var/log/private/webhost)
foreach(folder ${service_folders})
  file(WRITE ${root}/${folder}/site/kept.txt "written by a service\n")
endforeach()
dpkg_step(--remove libwebhost)
foreach(kept ${service_folders} etc/logrotate.d/webhost)
  if(NOT EXISTS ${root}/${kept})
    message(FATAL_ERROR "a removal without purge took ${kept}")
  endif()
endforeach()
dpkg_step(--purge libwebhost)
file(GLOB_RECURSE left RELATIVE ${root} ${root}/*)
if(left)
  message(FATAL_ERROR "files left after removal: ${left}")
endif()
execute_process(COMMAND ${dpkg} --status libwebhost RESULT_VARIABLE known OUTPUT_QUIET ERROR_QUIET)
if(NOT known)
  message(FATAL_ERROR "the package is still known after its purge")
endif()
file(REMOVE_RECURSE ${SCRATCH})
