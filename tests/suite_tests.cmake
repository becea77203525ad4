# Run after a test program links: lists its GoogleTest suites and writes the
# CTest file OUT that declares one CTest test per suite, named after it and
# running the program with --gtest_filter=Suite.*.
#
# One process per suite, not per test: a sanitizer program maps and
# relocates a hundred megabytes at every start, which across a thousand
# tests cost CI more processor time than the tests themselves. A suite is
# still small enough to schedule, and its name is what a failure reports.
#
# A suite whose name ends in "Timing" bounds how long something took
# (test::TookAtMost of tests/support/wait.h): it gets the label `timing`,
# which scripts/test.sh runs alone, after the others. Every suite has the
# time-out that tests/suite_timeout.cmake sets when CTest reads the file,
# so that a hung one fails in minutes.
#
#   cmake -D EXE=program -D OUT=file -D WORKDIR=dir [-D LABELS=a;b]
#         [-D ENVIRONMENT=A=1;B=2] -P suite_tests.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var EXE OUT WORKDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "suite_tests.cmake needs -D ${var}=...")
  endif()
endforeach()

execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()

# The listing is a suite line ("Suite." or "Prefix/Suite/0.", perhaps with a
# "# TypeParam" comment) followed by its tests, each indented. A suite whose
# every test is disabled runs nothing and is left out.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
  elseif(suite AND line MATCHES "^  ([^ ]+)" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
    if(NOT suite IN_LIST suites)
      list(APPEND suites "${suite}")
    endif()
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${EXE} lists no test")
endif()

set(content "# Written by tests/suite_tests.cmake after ${EXE} linked.\n")
foreach(suite IN LISTS suites)
  set(labels "${LABELS}")
  if(suite MATCHES "Timing(/[0-9]+)?$")
    list(APPEND labels timing)
  endif()
  string(APPEND content
    "add_test([==[${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES\n"
    "  WORKING_DIRECTORY [==[${WORKDIR}]==]\n"
    "  ENVIRONMENT [==[${ENVIRONMENT}]==]\n"
    "  TIMEOUT \${qd_suite_timeout}\n"
    "  LABELS [==[${labels}]==])\n")
endforeach()
file(WRITE "${OUT}" "${content}")
