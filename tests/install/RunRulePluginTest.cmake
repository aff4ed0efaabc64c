# cmake -P script of the test install.rule_plugins (see CMakeLists.txt for its arguments).
#
# 1. cmake --install of the build tree, then the installed tree moved elsewhere;
# 2. the commands of the README's section "Writing a rule", run as written (with the moved prefix
#    for /opt/x9x8) from a folder that stands for the root of a clone: x9x8check new-rule writes
#    a plugin project, which is configured, built and tested against the moved install and run by
#    x9x8check --plugin; then the example plugin of examples/plugin the same way;
# 3. checks what each x9x8check --plugin run found, and the scaffold's README.

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/clone)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/staging
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}): ${err}")
endif()
set(prefix ${WORK_DIR}/moved/x9x8)
file(MAKE_DIRECTORY ${WORK_DIR}/moved)
file(RENAME ${WORK_DIR}/staging ${prefix})
file(CREATE_LINK ${SOURCE_DIR}/examples ${WORK_DIR}/clone/examples SYMBOLIC)

# The projects are built the way the libraries were (a sanitized library needs its runtime first),
# with warnings fatal.
set(flags "-Werror")
if(SANITIZE)
  string(APPEND flags " -fsanitize=address,undefined -fno-omit-frame-pointer")
endif()
set(run_env ${CMAKE_COMMAND} -E env "CMAKE_GENERATOR=${GENERATOR}" "CMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}"
  "CXX=${CXX}" "CXXFLAGS=${flags}" "CMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"
  --unset=X9X8CHECKER_DBG_DISPLAY_INTERNAL_FEATURES_NAME
  --unset=X9X8CHECKER_RUXDEBUG_ENABLE_DELETE_INTERNALS --unset=KEL_MSGCATALOG_PATH)

# The sh blocks of the section, as written.
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## Writing a rule\n" start)
if(start LESS 0)
  message(FATAL_ERROR "README.md has no section \"Writing a rule\"")
endif()
string(SUBSTRING "${readme}" ${start} -1 section)
string(SUBSTRING "${section}" 1 -1 rest)
string(FIND "${rest}" "\n## " end)
string(SUBSTRING "${rest}" 0 ${end} section)
string(REGEX MATCHALL "```sh\n[^`]*```" blocks "${section}")
list(LENGTH blocks block_count)
if(block_count LESS 2)
  message(FATAL_ERROR "the section \"Writing a rule\" has ${block_count} sh blocks, not 2")
endif()

set(plugin_runs "")
foreach(block IN LISTS blocks)
  set(cwd ${WORK_DIR}/clone)
  string(REGEX REPLACE "^```sh\n" "" block "${block}")
  string(REGEX REPLACE "```$" "" block "${block}")
  string(REPLACE "\n" ";" lines "${block}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REPLACE "/opt/x9x8" "${prefix}" command "${line}")
    if(command MATCHES "^cd (.+)$")
      set(cwd ${cwd}/${CMAKE_MATCH_1})
      continue()
    endif()
    message(STATUS "$ ${command}")
    execute_process(COMMAND ${run_env} bash -c "${command}" WORKING_DIRECTORY ${cwd}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(expected 0)
    if(command MATCHES "x9x8check --plugin")
      set(expected 1)  # findings
      list(APPEND plugin_runs "${out}")
    endif()
    if(NOT rc EQUAL expected)
      message(FATAL_ERROR "`${command}` in ${cwd} gave ${rc}, not ${expected}:\n${out}\n${err}")
    endif()
    if(command MATCHES "^ctest" AND NOT out MATCHES "100% tests passed, 0 tests failed out of [1-9]")
      message(FATAL_ERROR "`${command}` ran no test:\n${out}")
    endif()
  endforeach()
endforeach()

list(LENGTH plugin_runs runs)
if(NOT runs EQUAL 2)
  message(FATAL_ERROR "${runs} x9x8check --plugin runs, not 2")
endif()
list(GET plugin_runs 0 scaffold_run)
list(GET plugin_runs 1 example_run)
foreach(part "warning pocket-depth: Visible element that points at internal elements"
             "elements:    pad (visible), guide (internal), refA (internal)"
             "(1 rule, 15 elements)")
  string(FIND "${scaffold_run}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the scaffold's rule did not report \"${part}\":\n${scaffold_run}")
  endif()
endforeach()
foreach(part "warning hidden-body: Internal body under a visible part"
             "elements:    part (visible), hiddenBody (internal), fillet (internal)"
             "note sketch-on-hidden-support: Visible sketch on internal supports"
             "elements:    pocketSketch (visible), offsetPlane (internal)"
             "warning unnamed-feature:")
  string(FIND "${example_run}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the example plugin's run did not show \"${part}\":\n${example_run}")
  endif()
endforeach()
# The plugin's two rules run beside the built-in ones, however many those are.
if(NOT example_run MATCHES "\\(([0-9]+) rules, 15 elements\\)" OR CMAKE_MATCH_1 LESS 3)
  message(FATAL_ERROR "the example plugin's rules did not run beside the built-in ones:\n${example_run}")
endif()

# The scaffold's README: its three commands, with the prefix of the x9x8check that wrote it.
file(READ ${WORK_DIR}/clone/pocket-depth/README.md scaffold_readme)
foreach(part "    cmake -S . -B build -DCMAKE_PREFIX_PATH=${prefix}\n    cmake --build build\n    ctest --test-dir build\n"
             "${prefix}/bin/x9x8check --plugin build/libpocket_depth.so")
  string(FIND "${scaffold_readme}" "${part}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the scaffold's README lacks \"${part}\":\n${scaffold_readme}")
  endif()
endforeach()
message(STATUS "${example_run}")
