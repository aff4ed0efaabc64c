# Warnings for the project's own targets: on, and fatal.
function(x9x8_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Werror)
endfunction()

# x9x8_test(NAME SOURCES... [LIBS libs...])
# One test binary, run through the leak-checking main of tests/support.
function(x9x8_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  x9x8_warnings(${name})
  target_link_libraries(${name} PRIVATE x9x8_test_support ${T_LIBS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# x9x8_benchmark(NAME SOURCES... [LIBS libs...])
function(x9x8_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  x9x8_warnings(${name})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
endfunction()
