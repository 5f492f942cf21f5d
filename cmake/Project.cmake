# Helpers shared by every module's CMakeLists.

find_package(Python3 COMPONENTS Interpreter)
# Debian's interpreter carries numpy and scipy; a pyenv shim in PATH does not.
if(EXISTS /usr/bin/python3)
  set(REFERENCE_PYTHON /usr/bin/python3)
else()
  set(REFERENCE_PYTHON ${Python3_EXECUTABLE})
endif()

# The test executables that run under ThreadSanitizer (label "threads").
add_custom_target(threading_tests)

# project_gtest(<target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>])
# One GoogleTest executable; every case becomes its own CTest test. Label "threads" marks the
# tests that also run under ThreadSanitizer, "not_under_sanitizers" those that cannot.
function(project_gtest target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if("threads" IN_LIST T_LABELS)
    add_dependencies(threading_tests ${target})
  endif()
  if(T_LABELS)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()

# project_python_test(<name> <script> [ARGS <args...>] [LABELS <labels...>])
# A test written in Python against an independent reference (numpy, scipy, ffmpeg).
function(project_python_test name script)
  cmake_parse_arguments(T "" "" "ARGS;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${REFERENCE_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/${script} ${T_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS "python;${T_LABELS}")
endfunction()
