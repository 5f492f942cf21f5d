# Helpers shared by every module's CMakeLists.

# The tests' Python: Debian's interpreter carries numpy and scipy; a pyenv shim in PATH does not.
if(BUILD_TESTING)
  find_package(Python3 COMPONENTS Interpreter)
  if(EXISTS /usr/bin/python3)
    set(REFERENCE_PYTHON /usr/bin/python3)
  else()
    set(REFERENCE_PYTHON ${Python3_EXECUTABLE})
  endif()
endif()

# A folder's tests (its tests/ folder, or the one named): left out of a build without tests, such
# as the demo's, which then needs none of the libraries and tools that only the tests use.
macro(project_tests)
  if(BUILD_TESTING)
    if(${ARGC} GREATER 0)
      add_subdirectory(${ARGV0})
    else()
      add_subdirectory(tests)
    endif()
  endif()
endmacro()

# The test executables that run under ThreadSanitizer (label "threads").
add_custom_target(threading_tests)

# What the tests that run in the plain build alone need: the Python tests (label "python", whose
# probes give the same numbers plain), what the sanitizers' runtimes cannot host (label
# "not_under_sanitizers") and the long tests. The plain build makes these beside the product and
# the benchmarks; every other test program is built and run in the sanitizers' build only.
add_custom_target(plain_tests)
# The executables named as $<TARGET_FILE:...> in a test's arguments.
function(project_plain_test_needs)
  string(REGEX MATCHALL "\\$<TARGET_FILE:[^>]+>" files "${ARGN}")
  foreach(file IN LISTS files)
    string(REGEX REPLACE "^\\$<TARGET_FILE:(.+)>$" "\\1" target "${file}")
    add_dependencies(plain_tests ${target})
  endforeach()
endfunction()

# Tests that are long by nature carry the label "long": test.sh leaves them out of its ordinary
# runs and scripts/long-tests.sh runs them one at a time. A short counterpart (BRIEF, label
# "long_brief") keeps such a program exercised: test.sh runs those through the same script.
add_custom_target(long_tests)

# project_long_test(<name> TARGET <executable> [ARGS <args...>] [BRIEF])
function(project_long_test name)
  cmake_parse_arguments(T "BRIEF" "TARGET" "ARGS" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_TARGET} ${T_ARGS})
  if(T_BRIEF)
    set_tests_properties(${name} PROPERTIES LABELS long_brief RUN_SERIAL TRUE)
  else()
    set_tests_properties(${name} PROPERTIES LABELS long RUN_SERIAL TRUE)
  endif()
  add_dependencies(long_tests ${T_TARGET})
  add_dependencies(plain_tests ${T_TARGET})
  project_plain_test_needs(${T_ARGS})
endfunction()

# project_gtest(<target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>])
# One GoogleTest executable; every case becomes its own CTest test, and the whole program runs
# once more as the test <target>, its cases shuffled in one process (gtest prints the seed), so
# a case that leans on another's leftovers or order fails. Label "threads" marks the tests that
# also run under ThreadSanitizer, "not_under_sanitizers" those that cannot.
function(project_gtest target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if("threads" IN_LIST T_LABELS)
    add_dependencies(threading_tests ${target})
  endif()
  if("not_under_sanitizers" IN_LIST T_LABELS)
    add_dependencies(plain_tests ${target})
    if(SANITIZE)
      # Not even listed there: such a program may own what the sanitizers' runtime owns (the
      # allocator's names), and would end before it named a case.
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
      return()
    endif()
  endif()
  if(T_LABELS)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
  endif()
  add_test(NAME ${target} COMMAND ${target} --gtest_shuffle)
  set_tests_properties(${target} PROPERTIES LABELS "whole_program;${T_LABELS}")
endfunction()

# project_python_test(<name> <script> [ARGS <args...>] [LABELS <labels...>])
# A test written in Python against an independent reference (numpy, scipy, ffmpeg). It imports the
# helpers the Python tests share (testing/checks.py, testing/wav_files.py) by their module names.
function(project_python_test name script)
  cmake_parse_arguments(T "" "" "ARGS;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${REFERENCE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${T_ARGS})
  # One thread for numpy's and scipy's linear algebra: CTest runs the tests side by side already.
  set_tests_properties(${name} PROPERTIES LABELS "python;${T_LABELS}"
                       ENVIRONMENT "PYTHONPATH=${CMAKE_SOURCE_DIR}/testing;OPENBLAS_NUM_THREADS=1;OMP_NUM_THREADS=1")
  project_plain_test_needs(${T_ARGS})
endfunction()

# project_fuzz(<target> SOURCES <files...> LIBS <libs...> CORPUS <folder>)
# A coverage-guided fuzz target: the sources define LLVMFuzzerTestOneInput (and may define
# LLVMFuzzerInitialize). With FUZZING on (clang), it links libFuzzer and its test runs it for
# FUZZ_SECONDS on a copy of the committed seed corpus (label "fuzz"); new inputs go to the build
# folder, never into the sources. Otherwise it links a replay main and its test feeds it every
# seed once, so the corpus and every input that once found a fault run as regression tests.
add_custom_target(fuzz_targets)
function(project_fuzz target)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${F_CORPUS})
  if(FUZZING)
    add_executable(${target} ${F_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}_corpus)
    add_test(NAME ${target}
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-fuzz-target.sh
              $<TARGET_FILE:${target}> ${FUZZ_SECONDS} ${work} ${corpus})
    set_tests_properties(${target} PROPERTIES LABELS "fuzz")
  else()
    add_executable(${target} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/testing/fuzz_replay_main.cpp)
    if(SANITIZE)
      # Left out of a sanitizers' build without libFuzzer: the fuzzing build, under the same
      # sanitizers, runs every seed before it fuzzes.
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    else()
      add_test(NAME ${target}_seeds COMMAND ${target} ${corpus})
    endif()
  endif()
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  add_dependencies(fuzz_targets ${target})
endfunction()
