# Installs the project into a scratch prefix other than the configured one and checks the systemd
# units there: their paths are the install prefix's, `systemd-analyze verify` accepts them without
# a warning, `systemd-analyze security` rates both "OK" (4.0 or less), and the folder helper
# refuses a folder without *.conf and checks one with a file.
include(${CMAKE_CURRENT_LIST_DIR}/PackagingSteps.cmake)
file(REMOVE_RECURSE ${SCRATCH})
install_into(${BUILD_DIR} ${PREFIX})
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
set(refusal "no configuration files \\(\\*\\.conf\\) in ${SCRATCH}/empty")
if(NOT empty_rc EQUAL 1 OR NOT empty_err MATCHES "${refusal}")
  message(FATAL_ERROR "an empty folder gave ${empty_rc}:\n${empty_err}")
endif()
if(EXISTS /etc/vextron/registry.reg)
  message(STATUS "this machine has a registry file of its own: webhost is not run")
  return()
endif()
# From a shell the unit's variables are unset: the helper gives them the unit's folders.
file(WRITE ${SCRATCH}/site/site.conf
     "Listen 127.0.0.1:0\nDocuments .\nAccessLog \"\${env.LOGS_DIRECTORY}/access.log\"\n")
file(MAKE_DIRECTORY ${PREFIX}/var/log/webhost/site)
run_with_scratch_state(check ${SCRATCH}/state ${CMAKE_COMMAND} -E env --unset=LOGS_DIRECTORY
                       ${helper} --check ${SCRATCH}/site)
if(check_rc)
  message(FATAL_ERROR "webhost --check of a good folder gave ${check_rc}:\n${check_text}")
endif()
if(EXISTS ${PREFIX}/var/log/webhost/site/access.log)
  message(FATAL_ERROR "the check made the access log it names")
endif()
file(WRITE ${SCRATCH}/site/broken.conf "NoSuchDirective x\n")
run_with_scratch_state(broken ${SCRATCH}/state ${helper} --check ${SCRATCH}/site)
if(NOT broken_rc EQUAL 1 OR NOT broken_text MATCHES "broken.conf")
  message(FATAL_ERROR "a bad file in the folder gave ${broken_rc}:\n${broken_text}")
endif()
file(REMOVE_RECURSE ${SCRATCH})
