# Thin helpers shared by every folder: explicit file lists, namespaced targets.

# A folder named here that has no CMakeLists.txt is a mistake (a typo, a folder moved away),
# not an optional part: the configuration stops and names it.
macro(webhost_add_subdirectories)
  foreach(dir ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt does not exist")
    endif()
    add_subdirectory(${dir})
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

# clang has no -Wshadow=local (its -Wshadow also flags members, which the tree allows).
set(WEBHOST_WARNINGS -Wall -Wextra -Wpedantic $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Wnon-virtual-dtor)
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
    # The root, from which every include is spelled, is the target's own: what its users may
    # include comes to them by their own root, and only what DEPS names travels on.
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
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
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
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

# Fuzzing. With WEBHOST_LIBFUZZER (clang only) every file of the tree gets libFuzzer's coverage
# instrumentation plus ASan+UBSan, so the fuzzer sees the branches of the libraries a target
# calls and not only the target's own file; the targets alone link libFuzzer's main. The
# folders that hold the tests join the build, but `fuzz_targets` builds only the targets.
function(webhost_configure_fuzzing)
  if(NOT WEBHOST_LIBFUZZER)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "WEBHOST_LIBFUZZER needs clang (for example CXX=clang++-14 CC=clang-14)")
  endif()
  if(WEBHOST_ASAN OR WEBHOST_TSAN)
    message(FATAL_ERROR "WEBHOST_LIBFUZZER brings its own sanitizers; drop WEBHOST_ASAN/TSAN")
  endif()
  set(flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_compile_options(${flags})
  add_link_options(${flags})
  add_compile_definitions(WEBHOST_SANITIZED=1 FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION=1)
  add_custom_target(fuzz_targets)
  # fuzz-targets.txt lists "name<TAB>executable<TAB>corpus" per target, written once every
  # folder has declared its targets; scripts/fuzz reads it instead of keeping a list.
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL webhost_write_fuzz_target_list)
endfunction()

function(webhost_write_fuzz_target_list)
  get_property(entries GLOBAL PROPERTY WEBHOST_FUZZ_TARGETS)
  string(JOIN "\n" content ${entries})
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.txt CONTENT "${content}\n")
endfunction()

# webhost_fuzz(NAME <name> SOURCES ... DEPS ... [CORPUS dir])
# A fuzz target defines LLVMFuzzerTestOneInput. With WEBHOST_LIBFUZZER it links libFuzzer;
# otherwise it links a replay driver, and CTest replays the seed corpus through it (under the
# sanitizer builds this is the regression run of every saved input).
function(webhost_fuzz)
  cmake_parse_arguments(ARG "" "NAME;CORPUS" "SOURCES;DEPS" ${ARGN})
  set(target fuzz_${ARG_NAME})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  if(WEBHOST_LIBFUZZER)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets ${target})
    set_property(GLOBAL APPEND PROPERTY WEBHOST_FUZZ_TARGETS
      "${ARG_NAME}\t$<TARGET_FILE:${target}>\t${ARG_CORPUS}")
  else()
    target_link_libraries(${target} PRIVATE webhost::fuzz_replay)
  endif()
  if(ARG_CORPUS AND WEBHOST_BUILD_TESTS)
    if(WEBHOST_LIBFUZZER)
      set(replay -runs=0)
    else()
      set(replay --budget 5000)
    endif()
    add_test(NAME fuzz_${ARG_NAME}_corpus COMMAND ${target} ${replay} ${ARG_CORPUS})
    set_tests_properties(fuzz_${ARG_NAME}_corpus PROPERTIES LABELS "fuzz;${ARG_NAME}" TIMEOUT 300)
  endif()
endfunction()
webhost_configure_fuzzing()

# The ThreadSanitizer run builds and runs only the tests labelled "threading".
if(NOT TARGET threading_tests)
  add_custom_target(threading_tests)
endif()
