# cmake -P script of the test build.option_combinations: every combination of the build options
# the README names (X9X8_BUILD_TESTS, X9X8_BUILD_BENCHMARKS, X9X8_BUILD_TOOLS) configures, and
# the smallest build with tests (no tools, no benchmarks) builds.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
foreach(tests ON OFF)
  foreach(benchmarks ON OFF)
    foreach(tools ON OFF)
      set(dir ${WORK_DIR}/tests-${tests}-benchmarks-${benchmarks}-tools-${tools})
      execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G ${GENERATOR}
          -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX}
          -DX9X8_BUILD_TESTS=${tests} -DX9X8_BUILD_BENCHMARKS=${benchmarks} -DX9X8_BUILD_TOOLS=${tools}
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "tests ${tests}, benchmarks ${benchmarks}, tools ${tools}: configure failed:\n${err}")
      endif()
    endforeach()
  endforeach()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/tests-ON-benchmarks-OFF-tools-OFF -j 3
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tests on, benchmarks and tools off: build failed:\n${out}\n${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
