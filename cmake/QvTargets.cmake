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

# qv_add_test(NAME name LABEL unit|integration|gui|netns SOURCES ... [LIBS ...] [TIMEOUT s] [RESOURCE_LOCK lock])
# One executable per suite; ctest runs it under its label. Suites that bind a fixed
# port on the machine's own namespace name a RESOURCE_LOCK so they never overlap.
function(qv_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(env
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
    "QV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "QV_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    # Reports for scripts/check-skips, which fails a CI run on a skip not allowed.
    "GTEST_OUTPUT=xml:${CMAKE_BINARY_DIR}/test-results/${T_NAME}.xml"
    ${T_ENVIRONMENT})
  if(T_LABEL STREQUAL "gui")
    list(APPEND env "QT_QPA_PLATFORM=offscreen" "QV_SCREENSHOT_DIR=${CMAKE_SOURCE_DIR}/build/screenshots")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_TESTS ${T_NAME})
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
    qv_runtime_inputs(${test} inputs)
    list(PREPEND inputs "$<TARGET_FILE:${test}>")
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
