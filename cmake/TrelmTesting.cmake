# One way to register tests. Every test gets the label of its folder (tests/<folder>, or the
# folder of the caller), a time-out, and the sanitizer settings of this build. Whatever a
# test needs that this build leaves out (a partial TRELM_FOLDERS) makes it drop out with one
# status line "tests: <name> left out (this build has no <target>)", never with an error.

set(TRELM_TEST_TIMEOUT 120 CACHE STRING "Default time-out of one test, in seconds")

# Sanitizer run-time settings for every test of a sanitizer build: full reports. One
# variable only (see trelm_add_test_suite).
set(TRELM_TEST_ENVIRONMENT "")
if("address" IN_LIST TRELM_SANITIZE)
  set(TRELM_TEST_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1")
elseif("thread" IN_LIST TRELM_SANITIZE)
  set(TRELM_TEST_ENVIRONMENT "TSAN_OPTIONS=second_deadlock_stack=1")
endif()

# Sets <out> to TRUE when every one of the targets exists; else says which one is missing
# (for a folder's helper targets, e.g. the probe plug-ins).
function(trelm_test_needs out what)
  foreach(target ${ARGN})
    if(NOT TARGET ${target})
      message(STATUS "tests: ${what} left out (this build has no ${target})")
      set(${out} FALSE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# The label (the caller's folder) and the time-out (the given one, else the default) of a
# test registered from the current folder.
function(_trelm_test_defaults label_out timeout_out timeout)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(${label_out} ${folder} PARENT_SCOPE)
  if(NOT timeout)
    set(timeout ${TRELM_TEST_TIMEOUT})
  endif()
  set(${timeout_out} ${timeout} PARENT_SCOPE)
endfunction()

# A GoogleTest program and its tests, one ctest test per test case.
#   trelm_add_test_suite(<target> SOURCES <files...> LIBRARIES <targets...>
#     [DEPENDS <targets...>]      built before it runs (plug-ins, programs)
#     [DEFINITIONS <defs...>] [INCLUDES <dirs...>]
#     [TIMEOUT <seconds>] [TEST_PREFIX <prefix>] [NO_DISCOVERY])
# LIBRARIES are targets only (GTest::gtest_main, trelm_dl for dlopen, ...); a missing one or a
# missing DEPENDS makes the suite drop out. NO_DISCOVERY builds the program only, for runs
# registered with trelm_add_test_run.
function(trelm_add_test_suite name)
  cmake_parse_arguments(ARG "NO_DISCOVERY" "TIMEOUT;TEST_PREFIX"
    "SOURCES;LIBRARIES;DEPENDS;DEFINITIONS;INCLUDES" ${ARGN})
  trelm_test_needs(ok ${name} ${ARG_LIBRARIES} ${ARG_DEPENDS})
  if(NOT ok)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_INCLUDES})
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
  if(ARG_NO_DISCOVERY)
    return()
  endif()
  # One label, one environment variable: gtest_discover_tests passes no list-valued property.
  _trelm_test_defaults(folder timeout "${ARG_TIMEOUT}")
  set(properties LABELS ${folder} TIMEOUT ${timeout})
  if(TRELM_TEST_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${TRELM_TEST_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${ARG_TEST_PREFIX}" DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
endfunction()

# One run of a program (PROGRAM <target> [ARGS...]) or of a command (COMMAND <args...>) as a
# test, with the same label, time-out and sanitizer settings.
#   trelm_add_test_run(<test name> PROGRAM <target> | COMMAND <args...>
#     [ARGS <args...>] [REQUIRES <targets...>] [ENVIRONMENT <VAR=value...>]
#     [TIMEOUT <seconds>] [LABELS <labels...>] [PASS_REGULAR_EXPRESSION <regex>]
#     [RESOURCE_LOCK <name>])
function(trelm_add_test_run name)
  cmake_parse_arguments(ARG "" "PROGRAM;TIMEOUT;PASS_REGULAR_EXPRESSION;RESOURCE_LOCK"
    "COMMAND;ARGS;REQUIRES;ENVIRONMENT;LABELS" ${ARGN})
  trelm_test_needs(ok ${name} ${ARG_PROGRAM} ${ARG_REQUIRES})
  if(NOT ok)
    return()
  endif()
  if(ARG_PROGRAM)
    add_test(NAME ${name} COMMAND ${ARG_PROGRAM} ${ARG_ARGS})
  else()
    add_test(NAME ${name} COMMAND ${ARG_COMMAND} ${ARG_ARGS})
  endif()
  _trelm_test_defaults(folder timeout "${ARG_TIMEOUT}")
  set(labels ${folder} ${ARG_LABELS})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
  set(environment ${TRELM_TEST_ENVIRONMENT} ${ARG_ENVIRONMENT})
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
  if(ARG_PASS_REGULAR_EXPRESSION)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${ARG_PASS_REGULAR_EXPRESSION}")
  endif()
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
endfunction()
