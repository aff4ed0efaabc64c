# Installation and the exported package of X9toX8IntegrationBase.
#
# Installs the three shared libraries (with their SONAME links), the public headers, the driver's
# access header, the message catalogs (catalogs/CMakeLists.txt) and two ways for consumers to find
# them, both relocatable (they locate the prefix from their own place):
#   find_package(X9toX8IntegrationBase 1.0 CONFIG)
#     targets X9toX8IntegrationBase::X9toX8IntegrationBase, X9toX8IntegrationBase::KELPlatform and
#     X9toX8IntegrationBase::RuleSDK, variable X9toX8IntegrationBase_CATALOG_DIR;
#   pkg-config X9toX8IntegrationBase (the library and its platform layer), X9X8RuleSDK (the rule
#     SDK, which requires the former)
#     cflags and libs, variable catalogdir.
#
# Layout under the prefix:
#   lib/libX9toX8IntegrationBase.so*, lib/libKELPlatform.so*, lib/libX9X8RuleSDK.so*
#   include/X9toX8IntegrationBase/   include/*.h and driver/KELX9X8CheckerDriverAccess.h
#   include/KELPlatform/             platform/include/*.h and platform/model/KELModel.h
#   include/X9X8RuleSDK/             the rule SDK's headers (driver/*.h but the access header)
#   share/X9toX8IntegrationBase/catalogs/*.msgcat
#   lib/cmake/X9toX8IntegrationBase/ the CMake package
#   lib/pkgconfig/X9toX8IntegrationBase.pc, lib/pkgconfig/X9X8RuleSDK.pc

include(CMakePackageConfigHelpers)

if(NOT DEFINED X9X8_INSTALL_CATALOGDIR)
  set(X9X8_INSTALL_CATALOGDIR "${CMAKE_INSTALL_DATADIR}/X9toX8IntegrationBase/catalogs")
endif()
set(X9X8_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/X9toX8IntegrationBase")
set(X9X8_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# The headers need C++17; consumers of the installed targets get it from the targets.
target_compile_features(KELPlatform PUBLIC cxx_std_17)

install(TARGETS KELPlatform X9toX8IntegrationBase X9X8RuleSDK
  EXPORT X9toX8IntegrationBaseTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

file(GLOB X9X8_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${X9X8_PUBLIC_HEADERS} ${PROJECT_SOURCE_DIR}/driver/KELX9X8CheckerDriverAccess.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/X9toX8IntegrationBase)
file(GLOB KEL_PLATFORM_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/include/*.h)
install(FILES ${KEL_PLATFORM_PUBLIC_HEADERS} ${PROJECT_SOURCE_DIR}/platform/model/KELModel.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KELPlatform)

file(GLOB X9X8_SDK_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/driver/*.h)
list(FILTER X9X8_SDK_HEADERS EXCLUDE REGEX "KELX9X8CheckerDriverAccess\\.h$")
install(FILES ${X9X8_SDK_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/X9X8RuleSDK)

install(EXPORT X9toX8IntegrationBaseTargets
  NAMESPACE X9toX8IntegrationBase::
  DESTINATION ${X9X8_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/X9toX8IntegrationBaseConfig.cmake.in
  ${PROJECT_BINARY_DIR}/X9toX8IntegrationBaseConfig.cmake
  INSTALL_DESTINATION ${X9X8_INSTALL_CMAKEDIR}
  PATH_VARS X9X8_INSTALL_CATALOGDIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/X9toX8IntegrationBaseConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/X9toX8IntegrationBaseConfig.cmake
  ${PROJECT_BINARY_DIR}/X9toX8IntegrationBaseConfigVersion.cmake
  DESTINATION ${X9X8_INSTALL_CMAKEDIR})

# pkg-config: the prefix is found from the .pc file's own directory, so that the installed tree
# can be moved (and installed with cmake --install --prefix elsewhere than configured).
function(x9x8_relative_install_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${X9X8_INSTALL_PKGCONFIGDIR}")
  set(X9X8_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH X9X8_PC_UP "/x9x8-prefix/${X9X8_INSTALL_PKGCONFIGDIR}" "/x9x8-prefix")
  string(REGEX REPLACE "/$" "" X9X8_PC_UP "${X9X8_PC_UP}")
  set(X9X8_PC_PREFIX "\${pcfiledir}/${X9X8_PC_UP}")
endif()
x9x8_relative_install_dir(X9X8_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
x9x8_relative_install_dir(X9X8_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
x9x8_relative_install_dir(X9X8_PC_CATALOGDIR "${X9X8_INSTALL_CATALOGDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/X9toX8IntegrationBase.pc.in
  ${PROJECT_BINARY_DIR}/X9toX8IntegrationBase.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/X9X8RuleSDK.pc.in ${PROJECT_BINARY_DIR}/X9X8RuleSDK.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/X9toX8IntegrationBase.pc ${PROJECT_BINARY_DIR}/X9X8RuleSDK.pc
  DESTINATION ${X9X8_INSTALL_PKGCONFIGDIR})
