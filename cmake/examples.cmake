# The host programs of examples/hosts, built in this tree too, so that they build with its
# warnings and run under its sanitizers. Their find_package(zq_data) finds a package file
# here that adds nothing: the targets are this build's own, under the same names. Not when
# zq_data is itself a subdirectory of another project, nor on Windows, where the module's
# host would need LoadLibrary in place of dlopen.
if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR OR WIN32)
  return()
endif()
include(CMakePackageConfigHelpers)
file(WRITE ${PROJECT_BINARY_DIR}/in-tree/zq_dataConfig.cmake "# zq_data's own build tree\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/in-tree/zq_dataConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
set(zq_data_DIR ${PROJECT_BINARY_DIR}/in-tree)
add_subdirectory(${PROJECT_SOURCE_DIR}/examples/hosts ${PROJECT_BINARY_DIR}/examples/hosts)
add_dependencies(script_host zq_data_module) # loaded by path, so not linked
if(ZQ_BUILD_TESTS)
  add_test(NAME example_value_host COMMAND value_host)
  add_test(NAME example_script_host COMMAND script_host)
endif()
