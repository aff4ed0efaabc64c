# cmake -P script of the test install.consumers (see CMakeLists.txt for its arguments).
#
# 1. cmake --install of the build tree into WORK_DIR/prefix (a prefix other than the configured
#    one, so the installed package must find its files from where it stands);
# 2. checks the installed layout: libraries with their SONAME links, headers, catalogs, package
#    files;
# 3. configures, builds and runs the consumer through find_package, and checks that a version
#    of another major number is refused;
# 4. compiles the same consumer with the flags of pkg-config and runs it.

cmake_minimum_required(VERSION 3.25)

function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(STEP_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

step("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Where the libraries went (lib, or lib/<multiarch> for a /usr-like configuration).
file(GLOB_RECURSE real_library LIST_DIRECTORIES false ${prefix}/libX9toX8IntegrationBase.so.${PROJECT_VERSION})
if(NOT real_library)
  message(FATAL_ERROR "libX9toX8IntegrationBase.so.${PROJECT_VERSION} not installed")
endif()
get_filename_component(libdir ${real_library} DIRECTORY)
string(REGEX MATCH "^[0-9]+" major ${PROJECT_VERSION})
foreach(lib X9toX8IntegrationBase KELPlatform X9X8RuleSDK)
  if(NOT EXISTS ${libdir}/lib${lib}.so.${PROJECT_VERSION} OR IS_SYMLINK ${libdir}/lib${lib}.so.${PROJECT_VERSION})
    message(FATAL_ERROR "lib${lib}.so.${PROJECT_VERSION} missing in ${libdir}")
  endif()
  foreach(link lib${lib}.so.${major} lib${lib}.so)
    if(NOT IS_SYMLINK ${libdir}/${link})
      message(FATAL_ERROR "${link} is not a symbolic link in ${libdir}")
    endif()
    file(REAL_PATH ${libdir}/${link} target)
    if(NOT target STREQUAL ${libdir}/lib${lib}.so.${PROJECT_VERSION})
      message(FATAL_ERROR "${link} leads to ${target}")
    endif()
  endforeach()
endforeach()

set(expected
  include/X9toX8IntegrationBase/KELIX9X8CheckerContext.h
  include/X9toX8IntegrationBase/X9toX8IntegrationBaseExport.h
  include/X9toX8IntegrationBase/KELX9X8CheckerDriverAccess.h
  include/KELPlatform/KELBaseUnknown.h
  include/KELPlatform/KELListValKELBaseUnknown_var.h
  include/KELPlatform/KELPathElement.h
  include/KELPlatform/KELModel.h
  include/X9X8RuleSDK/KELX9X8Rule.h
  include/X9X8RuleSDK/KELX9X8CheckDriver.h
  include/X9X8RuleSDK/KELX9X8ModelFile.h
  include/X9X8RuleSDK/X9X8RuleSDKExport.h
  lib/pkgconfig/X9X8RuleSDK.pc
  share/X9toX8IntegrationBase/catalogs
  share/bash-completion/completions/x9x8check
  share/man/man1/x9x8check.1)
foreach(path IN LISTS expected)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
foreach(pattern ${SOURCE_DIR}/include/*.h ${SOURCE_DIR}/platform/include/*.h)
  file(GLOB headers ${pattern})
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    if(NOT EXISTS ${prefix}/include/X9toX8IntegrationBase/${name} AND NOT EXISTS ${prefix}/include/KELPlatform/${name})
      message(FATAL_ERROR "header not installed: ${name}")
    endif()
  endforeach()
endforeach()
# The rule SDK's headers stand on the installed tree alone: its parsers are private.
file(GLOB sdk_headers ${prefix}/include/X9X8RuleSDK/*.h)
foreach(header IN LISTS sdk_headers)
  file(STRINGS ${header} private_includes REGEX "#include [<\"](nlohmann|simdjson|CLI|toml)")
  if(private_includes)
    message(FATAL_ERROR "${header} includes a private dependency: ${private_includes}")
  endif()
endforeach()
file(GLOB catalogs ${CATALOG_SOURCE_DIR}/*.msgcat)
set(catalog_installed 0)
foreach(catalog IN LISTS catalogs)
  get_filename_component(name ${catalog} NAME)
  if(NOT EXISTS ${prefix}/share/X9toX8IntegrationBase/catalogs/${name})
    message(FATAL_ERROR "catalog not installed: ${name}")
  endif()
  if(name STREQUAL "KELX9X8CheckerEntryBasic.msgcat")
    set(catalog_installed 1)
  endif()
endforeach()

# The consumers must be built the way the libraries were: a sanitized library needs its runtime
# loaded first.
set(consumer_flags "")
if(SANITIZE)
  set(consumer_flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
endif()
set(clean_env ${CMAKE_COMMAND} -E env
  --unset=X9X8CHECKER_DBG_DISPLAY_INTERNAL_FEATURES_NAME
  --unset=X9X8CHECKER_RUXDEBUG_ENABLE_DELETE_INTERNALS
  --unset=KEL_MSGCATALOG_PATH)

# find_package
set(fp ${WORK_DIR}/find_package)
step("configure the find_package consumer"
  ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${fp} -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${consumer_flags}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
step("build the find_package consumer" ${CMAKE_COMMAND} --build ${fp})
file(STRINGS ${fp}/package.txt package)
if(NOT "version=${PROJECT_VERSION}" IN_LIST package)
  message(FATAL_ERROR "find_package found another version: ${package}")
endif()
file(REAL_PATH ${prefix}/share/X9toX8IntegrationBase/catalogs installed_catalogs)
set(found_catalogs "")
foreach(line IN LISTS package)
  if(line MATCHES "^catalogs=(.*)$")
    file(REAL_PATH "${CMAKE_MATCH_1}" found_catalogs)
  endif()
endforeach()
if(NOT found_catalogs STREQUAL installed_catalogs)
  message(FATAL_ERROR "X9toX8IntegrationBase_CATALOG_DIR is '${found_catalogs}', not ${installed_catalogs}")
endif()
step("run the find_package consumer" ${clean_env} ${fp}/consumer ${found_catalogs} ${catalog_installed})
message(STATUS "find_package: ${STEP_OUTPUT}")
step("run the find_package consumer of the rule SDK" ${clean_env} ${fp}/sdk_consumer)
message(STATUS "find_package: ${STEP_OUTPUT}")

execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/find_package_v2 -G ${GENERATOR}
  -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
  -DX9X8_REQUIRED_VERSION=${major}9.0
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "version")
  message(FATAL_ERROR "find_package accepted version ${major}9.0 (${rc}):\n${err}")
endif()

# pkg-config
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
unset(ENV{PKG_CONFIG_LIBDIR})
step("pkg-config --modversion" ${PKG_CONFIG} --modversion X9toX8IntegrationBase)
string(STRIP "${STEP_OUTPUT}" pc_version)
if(NOT pc_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "pkg-config gives version ${pc_version}")
endif()
step("pkg-config --cflags --libs" ${PKG_CONFIG} --cflags --libs X9toX8IntegrationBase)
separate_arguments(pc_flags UNIX_COMMAND "${STEP_OUTPUT}")
step("pkg-config catalogdir" ${PKG_CONFIG} --variable=catalogdir X9toX8IntegrationBase)
string(STRIP "${STEP_OUTPUT}" pc_catalogs)
file(REAL_PATH "${pc_catalogs}" pc_catalogs)
if(NOT pc_catalogs STREQUAL installed_catalogs)
  message(FATAL_ERROR "pkg-config catalogdir is '${pc_catalogs}', not ${installed_catalogs}")
endif()
separate_arguments(sanitize_flags UNIX_COMMAND "${consumer_flags}")
step("build the pkg-config consumer"
  ${CXX} -std=c++17 -Wall -Wextra -Wpedantic -Werror ${sanitize_flags} ${CONSUMER_DIR}/consumer.cpp
  ${pc_flags} -o ${WORK_DIR}/consumer_pkg_config)
step("run the pkg-config consumer"
  ${clean_env} LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/consumer_pkg_config ${pc_catalogs} ${catalog_installed})
message(STATUS "pkg-config: ${STEP_OUTPUT}")
step("pkg-config --cflags --libs X9X8RuleSDK" ${PKG_CONFIG} --cflags --libs X9X8RuleSDK)
separate_arguments(sdk_flags UNIX_COMMAND "${STEP_OUTPUT}")
step("build the pkg-config consumer of the rule SDK"
  ${CXX} -std=c++17 -Wall -Wextra -Wpedantic -Werror ${sanitize_flags} ${CONSUMER_DIR}/sdk_consumer.cpp
  ${sdk_flags} -o ${WORK_DIR}/sdk_consumer_pkg_config)
step("run the pkg-config consumer of the rule SDK"
  ${clean_env} LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/sdk_consumer_pkg_config)
message(STATUS "pkg-config: ${STEP_OUTPUT}")
