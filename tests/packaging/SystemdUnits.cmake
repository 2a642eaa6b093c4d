# Installs the project into a scratch prefix other than the configured one and checks the systemd
# units there: their paths are the install prefix's, `systemd-analyze verify` accepts them without
# a warning, `systemd-analyze security` rates both "OK" (4.0 or less), and the folder helper
# refuses a folder without *.conf and checks one with a file.
file(REMOVE_RECURSE ${PREFIX} ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "install failed: ${result}")
endif()
set(units ${PREFIX}/lib/systemd/system)
set(helper ${PREFIX}/libexec/webhost/webhost-folder)

# Runs a command; sets <prefix>_rc, <prefix>_out and <prefix>_err.
macro(run prefix)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE ${prefix}_rc OUTPUT_VARIABLE ${prefix}_out
                  ERROR_VARIABLE ${prefix}_err)
endmacro()

file(READ ${units}/webhost@.service webhost_unit)
file(READ ${helper} helper_text)
foreach(expected "ExecStart=${helper} %E/webhost/%i" "ExecStartPre=${helper} --check"
                 "ExecReload=${helper} --check" "Type=notify" "DynamicUser=yes")
  string(FIND "${webhost_unit}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "webhost@.service lacks '${expected}':\n${webhost_unit}")
  endif()
endforeach()
string(FIND "${helper_text}" "exec \"${PREFIX}/bin/webhost\"" at)
if(at EQUAL -1)
  message(FATAL_ERROR "webhost-folder does not run ${PREFIX}/bin/webhost:\n${helper_text}")
endif()

find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
  # A template is verified through an instance of it; warnings go to standard error with rc 0.
  foreach(unit servicelocatord.service webhost@site.service)
    run(verify ${SYSTEMD_ANALYZE} verify ${units}/${unit})
    if(verify_rc OR NOT verify_err STREQUAL "")
      message(FATAL_ERROR "systemd-analyze verify ${unit}: ${verify_rc}\n${verify_err}")
    endif()
  endforeach()
  foreach(unit servicelocatord.service webhost@.service)
    run(security ${SYSTEMD_ANALYZE} security --offline=yes --no-pager ${units}/${unit})
    string(REGEX MATCH "Overall exposure level for [^:]+: ([0-9.]+)" matched "${security_out}")
    if(NOT matched)
      message(FATAL_ERROR "no exposure level for ${unit}:\n${security_out}${security_err}")
    endif()
    if(CMAKE_MATCH_1 GREATER 4.0)
      message(FATAL_ERROR "${unit} is exposed: ${CMAKE_MATCH_1} (at most 4.0)")
    endif()
    message(STATUS "${unit}: exposure ${CMAKE_MATCH_1}")
  endforeach()
else()
  message(STATUS "systemd-analyze is not installed: the units are not verified")
endif()

# The helper: an empty folder is an error that names it; a folder with a file runs webhost on it.
file(MAKE_DIRECTORY ${SCRATCH}/empty ${SCRATCH}/site ${SCRATCH}/state)
run(empty ${helper} --check ${SCRATCH}/empty)
if(NOT empty_rc EQUAL 1 OR NOT empty_err MATCHES "no configuration files \\(\\*\\.conf\\) in ${SCRATCH}/empty")
  message(FATAL_ERROR "an empty folder gave ${empty_rc}:\n${empty_err}")
endif()
if(EXISTS /etc/vextron/registry.reg)
  message(STATUS "this machine has a registry file of its own: webhost is not run")
  return()
endif()
file(WRITE ${SCRATCH}/site/site.conf "Listen 127.0.0.1:0\nDocuments .\n")
run(check ${CMAKE_COMMAND} -E env --unset=VX_REGISTRY --unset=WEBHOST_LIBRARY
    HOME=${SCRATCH}/state XDG_CONFIG_HOME=${SCRATCH}/state XDG_STATE_HOME=${SCRATCH}/state
    ${helper} --check ${SCRATCH}/site)
if(check_rc)
  message(FATAL_ERROR "webhost --check of a good folder gave ${check_rc}:\n${check_out}${check_err}")
endif()
file(WRITE ${SCRATCH}/site/broken.conf "NoSuchDirective x\n")
run(broken ${CMAKE_COMMAND} -E env --unset=VX_REGISTRY --unset=WEBHOST_LIBRARY
    HOME=${SCRATCH}/state XDG_CONFIG_HOME=${SCRATCH}/state XDG_STATE_HOME=${SCRATCH}/state
    ${helper} --check ${SCRATCH}/site)
if(NOT broken_rc EQUAL 1 OR NOT broken_err MATCHES "broken.conf")
  message(FATAL_ERROR "a bad file in the folder gave ${broken_rc}:\n${broken_out}${broken_err}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
