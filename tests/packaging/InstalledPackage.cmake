# Installs the whole project into a scratch prefix and builds a host against it with
# find_package(libwebhost) and with pkg-config; then checks the programs, the trace engine and
# the systemd units are where a user looks for them.
include(${CMAKE_CURRENT_LIST_DIR}/PackagingSteps.cmake)
file(REMOVE_RECURSE ${CONSUMER_BUILD})
install_into(${BUILD_DIR} ${PREFIX})
foreach(file bin/webhost bin/servicelocatord lib/libwebhost.so lib/libwebhost.so.1
             lib/webhost/vx_traceengine.so include/libwebhost/libwebhost.h
             include/libwebhost/webserver/IWebServer.h
             lib/pkgconfig/libwebhost.pc lib/cmake/libwebhost/libwebhostConfig.cmake
             lib/systemd/system/servicelocatord.service lib/systemd/system/webhost@.service
             share/webhost/examples/application-server.conf)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Every header lies below include/libwebhost/.
file(GLOB top_level_includes RELATIVE ${PREFIX}/include ${PREFIX}/include/*)
if(NOT top_level_includes STREQUAL "libwebhost")
  message(FATAL_ERROR "headers outside include/libwebhost/: ${top_level_includes}")
endif()

set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${CONSUMER_BUILD}
                        -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "the consumer does not configure against the installed package")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${CONSUMER_BUILD} RESULT_VARIABLE result
                OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "the consumer does not build against the installed package")
endif()
foreach(host linked_host pkgconfig_host)
  # Linked hosts ask for the soname, so that a new major version never loads in their place.
  execute_process(COMMAND readelf -d ${CONSUMER_BUILD}/${host} OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "NEEDED[^\n]*\\[libwebhost\\.so\\.1\\]")
    message(FATAL_ERROR "${host} does not need libwebhost.so.1:\n${dynamic}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/lib
                          ${CONSUMER_BUILD}/${host} RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "${host} failed: ${result}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/webhost --version RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "the installed webhost does not run")
endif()
