# Installs the libwebhost component into a scratch prefix, builds InstalledHost.cpp against the
# installed header alone and runs it against the installed library.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component libwebhost
                        --prefix ${PREFIX} RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "install failed: ${result}")
endif()
file(GLOB_RECURSE library ${PREFIX}/*/libwebhost.so)
if(NOT library OR NOT EXISTS ${PREFIX}/include/libwebhost/libwebhost.h)
  message(FATAL_ERROR "the library or its header was not installed")
endif()
execute_process(COMMAND ${CXX} -std=c++20 -I${PREFIX}/include ${SOURCE} -o ${PREFIX}/host
                        ${CMAKE_DL_LIBS_FLAG} RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "the host does not build against the installed header")
endif()
execute_process(COMMAND ${PREFIX}/host ${library} RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "the installed host failed: ${result}")
endif()
