# Install rules, the CMake package, the pkg-config files and the Debian package. Included at
# the end of the top-level list, once every target exists.

# A project that adds zq_data as a subdirectory installs its own things, not ours.
if(CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  set(zq_install_default ON)
else()
  set(zq_install_default OFF)
endif()
option(ZQ_INSTALL "Generate the install rules, the CMake package and the Debian package"
       ${zq_install_default})
if(NOT ZQ_INSTALL)
  return()
endif()

include(CMakePackageConfigHelpers)
set(ZQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zq_data)
set(ZQ_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/zq_data)

# Installed programs and the module find libzq_platform wherever the tree is unpacked.
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
  file(RELATIVE_PATH zq_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set(zq_program_rpath "$ORIGIN/${zq_bin_to_lib}")
  set(zq_module_rpath "$ORIGIN/..")
endif()

# ---- libraries, module, command ----

set(zq_exported zq_data_core zq_platform)
if(TARGET zq_data_automation)
  list(APPEND zq_exported zq_data_automation)
endif()
install(TARGETS ${zq_exported} EXPORT zq_dataTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The component module in a folder of its own, as hosts load it by path
# ($<TARGET_FILE:zq_data::module>, or the moduledir of zq_data.pc), with its registry scripts
# for an installer that registers it.
if(TARGET zq_data_module)
  set_target_properties(zq_data_module PROPERTIES EXPORT_NAME module)
  if(zq_module_rpath)
    set_target_properties(zq_data_module PROPERTIES INSTALL_RPATH "${zq_module_rpath}")
  endif()
  install(TARGETS zq_data_module EXPORT zq_dataTargets
    LIBRARY DESTINATION ${ZQ_MODULE_DIR}
    RUNTIME DESTINATION ${ZQ_MODULE_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/server/zq_data.rgs ${PROJECT_SOURCE_DIR}/server/ZqData.rgs
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zq_data)
endif()

# The command, with its manual (compressed, as Debian keeps manuals).
if(TARGET zqdata)
  install(TARGETS zqdata RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(zq_program_rpath)
    set_target_properties(zqdata PROPERTIES INSTALL_RPATH "${zq_program_rpath}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/tools/zqdata.1.in ${PROJECT_BINARY_DIR}/man/zqdata.1 @ONLY)
  execute_process(COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/man/zqdata.1
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/man/zqdata.1.gz RESULT_VARIABLE zq_gzip_result)
  if(NOT zq_gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of the zqdata manual failed: ${zq_gzip_result}")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/man/zqdata.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# ---- headers: include/zq_data/<dir>/*.h, included as "value/zq_data.h" ----

foreach(dir base value codecs platform automation)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${dir})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir}/
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zq_data/${dir}
      FILES_MATCHING PATTERN "*.h")
  endif()
endforeach()
# Of the server, only the host header: the interfaces and the identifiers.
if(EXISTS ${PROJECT_SOURCE_DIR}/server/zq_data_ids.h)
  install(FILES ${PROJECT_SOURCE_DIR}/server/zq_data_ids.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zq_data/server)
endif()

# ---- CMake package ----

install(EXPORT zq_dataTargets NAMESPACE zq_data:: DESTINATION ${ZQ_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zq_dataConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zq_dataConfig.cmake
  INSTALL_DESTINATION ${ZQ_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zq_dataConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zq_dataConfig.cmake
  ${PROJECT_BINARY_DIR}/zq_dataConfigVersion.cmake
  DESTINATION ${ZQ_CMAKE_DIR})

# ---- pkg-config ----

# Written at install time, so that they name the prefix actually installed to
# (cmake --install --prefix, or the packaging prefix): everything else is filled in now.
foreach(var LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${var}}")
    set(ZQ_PC_${var} "${CMAKE_INSTALL_${var}}")
  else()
    set(ZQ_PC_${var} "\${prefix}/${CMAKE_INSTALL_${var}}")
  endif()
endforeach()
string(APPEND ZQ_PC_INCLUDEDIR /zq_data)
set(ZQ_PC_MODULEDIR "\${libdir}/zq_data")
set(ZQ_PC_PREFIX "@ZQ_PC_PREFIX@")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(zq_pc_dir "\$ENV{DESTDIR}${CMAKE_INSTALL_LIBDIR}/pkgconfig")
else()
  set(zq_pc_dir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
foreach(pc zq_data zq_data_automation)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc.in
    @ONLY)
  install(CODE "
    get_filename_component(ZQ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(zq_pc_file \"${zq_pc_dir}/${pc}.pc\")
    message(STATUS \"Installing: \${zq_pc_file}\")
    configure_file(\"${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc.in\" \"\${zq_pc_file}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${zq_pc_file}\")")
endforeach()

# ---- Debian package: cpack -G DEB in the build directory ----

if(CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR AND NOT WIN32)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME zq-data)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "zq_data developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "hierarchical values, their codecs and an automation component")
  set(CPACK_PACKAGE_DESCRIPTION "One value type (byte strings, unsigned integers, lists and
insertion-ordered maps) with binary, XML, bencoding, JSON, HTTP, INI and log
codecs; the automation object and its component module; the zqdata command;
headers, a CMake package and pkg-config files.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libexpat1")
  # The core library is static: a program linking it links expat too.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libexpat1-dev, pkg-config")
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()

# ---- tests: the manual against the command, a staging install with the host examples built
# against it, the package, a subdirectory build. They run this build's programs and build
# hosts with this machine's tools, so not in a cross build. ----

if(ZQ_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  set(zq_it ${PROJECT_SOURCE_DIR}/tests/install/install_test.sh)
  set(zq_it_env
    ZQ_SOURCE=${PROJECT_SOURCE_DIR} ZQ_BUILD=${PROJECT_BINARY_DIR}
    ZQ_WORK=${PROJECT_BINARY_DIR}/install-test ZQ_LIBDIR=${CMAKE_INSTALL_LIBDIR}
    ZQ_VERSION=${PROJECT_VERSION} CXX=${CMAKE_CXX_COMPILER} ZQ_BUILD_TYPE=${CMAKE_BUILD_TYPE})
  set(zq_it_steps)
  if(TARGET zqdata)
    list(APPEND zq_it_steps man)
  endif()
  # Not under the sanitizers: the examples are built as a user builds them, without their
  # flags, and the libraries of this build need them.
  if(NOT ZQ_SANITIZE AND NOT ZQ_FUZZ)
    list(APPEND zq_it_steps staging hosts_cmake hosts_pkgconfig package subdirectory)
  endif()
  foreach(step ${zq_it_steps})
    add_test(NAME install_${step} COMMAND bash ${zq_it} ${step})
    set_tests_properties(install_${step} PROPERTIES ENVIRONMENT "${zq_it_env}")
  endforeach()
  if(NOT ZQ_SANITIZE AND NOT ZQ_FUZZ)
    set_tests_properties(install_staging PROPERTIES FIXTURES_SETUP zq_staging)
    set_tests_properties(install_hosts_cmake install_hosts_pkgconfig
      PROPERTIES FIXTURES_REQUIRED zq_staging)
  endif()
endif()
