# One helper per kind of target, so every test, benchmark and fuzzer is made alike.

include_guard(GLOBAL)

# Headers are included by their path in the tree ("zncp_lib/zncp.h"). Each folder gets an
# include directory of its own in the build tree that shows that folder alone, so a target
# sees its own headers and those of what it links, and a missing link fails the build.
# qv_include_root(FOLDER out): that directory for FOLDER (a path below the source root).
function(qv_include_root folder out)
  string(REPLACE "/" "_" name "${folder}")
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  if(NOT IS_SYMLINK ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# qv_target_headers(target PUBLIC|PRIVATE|INTERFACE [FOLDER folder])
# The headers of FOLDER (default: the folder of the calling CMakeLists.txt) for the target,
# and for whoever links it unless PRIVATE.
function(qv_target_headers target scope)
  cmake_parse_arguments(H "" "FOLDER" "" ${ARGN})
  if(NOT H_FOLDER)
    file(RELATIVE_PATH H_FOLDER ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  qv_include_root(${H_FOLDER} root)
  target_include_directories(${target} ${scope} ${root})
endfunction()

# qv_add_test(NAME name LABEL unit|integration|gui|netns SOURCES ... [LIBS ...] [TIMEOUT s]
#             [RESOURCE_LOCK lock] [SHARDS n] [COST s])
# One executable per suite; ctest runs it under its label. Suites that bind a fixed
# port on the machine's own namespace name a RESOURCE_LOCK so they never overlap.
# The suites mostly wait on sockets and timers, so ctest runs many at once: a long suite of
# independent cases runs as SHARDS ctest tests (name.1, name.2, ...), each a share of its
# cases, and COST (seconds, about) lets a fresh tree start the long ones first.
function(qv_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT;SHARDS;COST" "SOURCES;LIBS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  set(env
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "QV_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    ${T_ENVIRONMENT})
  if(T_LABEL STREQUAL "gui")
    list(APPEND env "QT_QPA_PLATFORM=offscreen" "QV_SCREENSHOT_DIR=${CMAKE_SOURCE_DIR}/build/screenshots")
  endif()
  foreach(shard RANGE 1 ${T_SHARDS})
    set(test ${T_NAME})
    set(shard_env)
    if(T_SHARDS GREATER 1)
      set(test ${T_NAME}.${shard})
      math(EXPR index "${shard} - 1")
      set(shard_env "GTEST_TOTAL_SHARDS=${T_SHARDS}" "GTEST_SHARD_INDEX=${index}")
    endif()
    add_test(NAME ${test} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    # Reports for scripts/check-skips, which fails a CI run on a skip not allowed.
    set(test_env ${env} ${shard_env} "GTEST_OUTPUT=xml:${CMAKE_BINARY_DIR}/test-results/${test}.xml")
    set_tests_properties(${test} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${test_env}")
    if(T_RESOURCE_LOCK)
      set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    endif()
    if(T_COST)
      set_tests_properties(${test} PROPERTIES COST ${T_COST})
    endif()
    qv_test_runs(${test} ${T_NAME})
  endforeach()
endfunction()

# qv_test_runs(test target...): ctest's `test` runs the programs of these targets, so
# scripts/test-affected reruns it when one of them or what they run changes. Tests made
# with add_test rather than qv_add_test must say so too, or they are never rerun.
function(qv_test_runs test)
  set_property(GLOBAL APPEND PROPERTY QV_TESTS ${test})
  set_property(GLOBAL PROPERTY QV_TEST_TARGETS_${test} ${ARGN})
endfunction()

# The built files a target runs or loads besides what it links: the programs, libraries and
# bundles it was made to depend on with add_dependencies, followed through custom targets.
function(qv_runtime_inputs target out)
  set(files)
  get_target_property(deps ${target} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    foreach(dep ${deps})
      if(NOT TARGET ${dep})
        continue()
      endif()
      get_target_property(type ${dep} TYPE)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        list(APPEND files "$<TARGET_FILE:${dep}>")
      endif()
      qv_runtime_inputs(${dep} more)
      list(APPEND files ${more})
    endforeach()
  endif()
  list(REMOVE_DUPLICATES files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# build/.../test-inputs/<suite>.txt: the suite's program and what it runs, one file a line, for
# scripts/test-affected, which reruns a suite only when one of them (or a library they link)
# has changed since the suite last passed. Called once every target exists.
function(qv_write_test_inputs)
  get_property(tests GLOBAL PROPERTY QV_TESTS)
  foreach(test ${tests})
    get_property(targets GLOBAL PROPERTY QV_TEST_TARGETS_${test})
    set(inputs)
    foreach(target ${targets})
      qv_runtime_inputs(${target} more)
      list(APPEND inputs "$<TARGET_FILE:${target}>" ${more})
    endforeach()
    list(REMOVE_DUPLICATES inputs)
    list(JOIN inputs "\n" content)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test-inputs/${test}.txt CONTENT "${content}\n")
  endforeach()
endfunction()

# qv_add_bench(NAME bench_x SOURCES ... [LIBS ...])
# Benchmarks are programs named bench_*; scripts/run-bench runs each and collects its report.
function(qv_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS})
endfunction()

# qv_add_fuzzer(NAME fuzz_x SOURCES ... [LIBS ...])
function(qv_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()

# Adds every child folder of the current one that has a CMakeLists.txt.
function(qv_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
