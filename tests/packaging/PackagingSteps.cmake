# Steps the packaging scripts share.

# Installs the build folder into `prefix`, which is emptied first.
function(install_into build_dir prefix)
  file(REMOVE_RECURSE ${prefix})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${build_dir} --prefix ${prefix}
                  RESULT_VARIABLE result OUTPUT_QUIET)
  if(result)
    message(FATAL_ERROR "install failed: ${result}")
  endif()
endfunction()

# Runs a command line that ends in webhost with its state in `state` (a scratch folder): no
# registry of the caller's, a per-user registry there instead. Sets <out>_rc and <out>_text.
macro(run_with_scratch_state out state)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VX_REGISTRY --unset=WEBHOST_LIBRARY
                          HOME=${state} XDG_CONFIG_HOME=${state} XDG_STATE_HOME=${state} ${ARGN}
                  RESULT_VARIABLE ${out}_rc OUTPUT_VARIABLE ${out}_text ERROR_VARIABLE ${out}_text)
endmacro()
