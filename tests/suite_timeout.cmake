# Read by CTest before each test program's suites (tests/CMakeLists.txt):
# sets qd_suite_timeout, the seconds one suite may run before CTest ends it
# as hung. The slowest suite takes about a minute on two busy cores under
# the sanitizers; five give a hung one away within minutes, not at CTest's
# default of 25. QD_TEST_SLACK (a factor such as 2 or 1.5, tests/support/
# wait.h) scales it as it scales the timing suites' bounds.
set(qd_suite_timeout 300)
if(DEFINED ENV{QD_TEST_SLACK})
  if("$ENV{QD_TEST_SLACK}" MATCHES "^([0-9]+)(\\.([0-9]))?[0-9]*$")
    set(tenths "${CMAKE_MATCH_1}0")
    if(CMAKE_MATCH_3)
      math(EXPR tenths "${tenths} + ${CMAKE_MATCH_3}")
    endif()
    if(tenths GREATER 10)
      math(EXPR qd_suite_timeout "${qd_suite_timeout} * ${tenths} / 10")
    endif()
  else()
    message(WARNING "QD_TEST_SLACK=$ENV{QD_TEST_SLACK} is not a number: the suites keep ${qd_suite_timeout} s")
  endif()
endif()
