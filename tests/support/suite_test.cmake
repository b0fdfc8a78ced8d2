# suite_test(name SOURCES files... [LIBS libraries...] [PROGRAM built-program]
#            [ENVIRONMENT "VAR=value;..."])
# One GoogleTest executable and its tests.  A test of a whole program names
# it as PROGRAM: it is built first, and the test gets the support that runs it.
include_guard(GLOBAL)

function(suite_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROGRAM" "SOURCES;LIBS;ENVIRONMENT")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} ${arg_LIBS} GTest::gtest_main)
  if(arg_PROGRAM)
    target_link_libraries(${name} test_support)
    add_dependencies(${name} ${arg_PROGRAM})
  endif()
  if(arg_ENVIRONMENT)
    gtest_discover_tests(${name} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name})
  endif()
endfunction()
