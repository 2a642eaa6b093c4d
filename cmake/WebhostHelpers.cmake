# Thin helpers shared by every folder: explicit file lists, namespaced targets.

macro(webhost_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

function(webhost_configure_sanitizers)
  if(WEBHOST_ASAN AND WEBHOST_TSAN)
    message(FATAL_ERROR "WEBHOST_ASAN and WEBHOST_TSAN cannot be combined")
  endif()
  if(WEBHOST_ASAN)
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  elseif(WEBHOST_TSAN)
    set(flags -fsanitize=thread -fno-omit-frame-pointer)
    # Asio's std::atomic_thread_fence uses are correct but unknown to the sanitizer; g++ warns
    # at every instantiation.
    add_compile_options(-Wno-tsan)
  else()
    return()
  endif()
  add_compile_options(${flags})
  add_link_options(${flags})
  add_compile_definitions(WEBHOST_SANITIZED=1)
endfunction()

set(WEBHOST_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
# Every target of ours compiles with these; third-party headers come in as system headers, so
# -Werror holds our own code alone to them.
if(WEBHOST_WERROR)
  list(APPEND WEBHOST_WARNINGS -Werror)
endif()

# webhost_library(NAME <name> [SHARED|MODULE] SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Makes target webhost_<name> with the alias webhost::<name>; includes are spelled from the root.
function(webhost_library)
  cmake_parse_arguments(ARG "SHARED;MODULE;INTERFACE" "NAME;OUTPUT_NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target webhost_${ARG_NAME})
  if(ARG_INTERFACE)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  else()
    if(ARG_SHARED)
      add_library(${target} SHARED ${ARG_SOURCES})
    elseif(ARG_MODULE)
      add_library(${target} MODULE ${ARG_SOURCES})
    else()
      add_library(${target} STATIC ${ARG_SOURCES})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${WEBHOST_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME} PREFIX "")
  endif()
  add_library(webhost::${ARG_NAME} ALIAS ${target})
endfunction()

# webhost_test(NAME <name> SOURCES ... [DEPS ...] [LABELS label] [TIMEOUT s])
# A GoogleTest executable whose cases are registered with CTest one by one.
# Label "threading" marks the tests that the ThreadSanitizer run takes.
function(webhost_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  set(target test_${ARG_NAME})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${WEBHOST_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if("threading" IN_LIST ARG_LABELS)
    add_dependencies(threading_tests ${target})
  endif()
  # Discovered tests take one label: their properties travel as a flat list, so a list of
  # labels would not survive. Given labels win over the test's name.
  set(label ${ARG_NAME})
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 label)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT})
endfunction()

# webhost_fuzz(NAME <name> SOURCES ... DEPS ... [CORPUS dir])
# A fuzz target defines LLVMFuzzerTestOneInput. With clang and WEBHOST_LIBFUZZER it links
# libFuzzer; otherwise it links a replay driver, and CTest replays the seed corpus through it
# (under the sanitizer builds this is the regression run of every saved input).
function(webhost_fuzz)
  cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;DEPS" ${ARGN})
  set(target fuzz_${ARG_NAME})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  if(WEBHOST_LIBFUZZER)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${target} PRIVATE webhost::fuzz_replay)
  endif()
  if(ARG_CORPUS AND WEBHOST_BUILD_TESTS)
    add_test(NAME fuzz_${ARG_NAME}_corpus COMMAND ${target} --mutations 200 ${ARG_CORPUS})
    set_tests_properties(fuzz_${ARG_NAME}_corpus PROPERTIES LABELS "fuzz;${ARG_NAME}" TIMEOUT 300)
  endif()
endfunction()

# The ThreadSanitizer run builds and runs only the tests labelled "threading".
if(NOT TARGET threading_tests)
  add_custom_target(threading_tests)
endif()
