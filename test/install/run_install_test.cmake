# Installs a tavrel build into a fresh prefix, checks what landed there, then configures, builds and
# runs the downstream project against the prefix from a working directory outside it.
# Run with cmake -P and: TAVREL_BUILD_DIR, DOWNSTREAM_SOURCE_DIR, WORK_DIR, INSTALL_LIBDIR,
# CXX_COMPILER, BUILD_TYPE, SANITIZE_FLAGS and WERROR (the last three may be empty).
cmake_minimum_required(VERSION 3.16)

foreach(variable TAVREL_BUILD_DIR DOWNSTREAM_SOURCE_DIR WORK_DIR INSTALL_LIBDIR CXX_COMPILER)
  if("${${variable}}" STREQUAL "")
    message(FATAL_ERROR "install test: ${variable} is not set")
  endif()
endforeach()

set(prefix "${WORK_DIR}/prefix")
set(downstream_build "${WORK_DIR}/build")
set(run_dir "${WORK_DIR}/run")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${run_dir}")

# Runs one step in run_dir and stops the test with the step's output when it fails.
function(run_step description)
  execute_process(COMMAND ${ARGN}
    WORKING_DIRECTORY "${run_dir}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "install test: ${description} failed (${result}):\n${output}")
  endif()
  message(STATUS "install test: ${description}: done")
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

set(config_option "")
if(BUILD_TYPE)
  set(config_option --config "${BUILD_TYPE}")
endif()
run_step("cmake --install" "${CMAKE_COMMAND}" --install "${TAVREL_BUILD_DIR}" --prefix "${prefix}" ${config_option})

set(expected_files
  include/tavrel/types.h
  include/tavrel/mission_config.h
  include/tavrel/mission_manager.h
  include/tavrel/plugin_registry.h
  include/tavrel/plugins/goal_source_adapter.h
  include/tavrel/plugins/vda5050_source_adapter.h
  include/tavrel/platform/robot/node_handle.h
  include/tavrel/platform/robot_protocol_msgs/order.h
  include/tavrel/platform/robot_geometry_msgs/pose_stamped.h
  include/tavrel/platform/robot_std_msgs/header.h
  include/tavrel/vda5050/codec.h
  include/tavrel/vda5050/records.h
  ${INSTALL_LIBDIR}/libtavrel.so
  ${INSTALL_LIBDIR}/libtavrel_robot.so
  ${INSTALL_LIBDIR}/libtavrel_orderfeed.so
  ${INSTALL_LIBDIR}/libtavrel_posefeed.so
  ${INSTALL_LIBDIR}/libtavrel_vda5050.so
  ${INSTALL_LIBDIR}/libtavrel_vda5050.so.0
  ${INSTALL_LIBDIR}/libtavrel_vda5050_wire.so.0
  ${INSTALL_LIBDIR}/libtavrel.so.0
  ${INSTALL_LIBDIR}/libtavrel_robot.so.0
  ${INSTALL_LIBDIR}/libtavrel_simvehicle.so
  ${INSTALL_LIBDIR}/pkgconfig/tavrel.pc
  ${INSTALL_LIBDIR}/pkgconfig/tavrel-robot.pc
  ${INSTALL_LIBDIR}/pkgconfig/tavrel-vda5050.pc
  ${INSTALL_LIBDIR}/pkgconfig/tavrel-vda5050-wire.pc
  lib/systemd/system/tavrel-vehicle@.service
  lib/systemd/system/tavrel-fleetview.service
  bin/tavrel_vehicle
  bin/tavrel_fleet_host
  bin/tavrel_fleetview
  bin/tavrel_fleet_sim
  bin/vda5050_lint
  bin/demo_master
  ${INSTALL_LIBDIR}/cmake/tavrel/tavrelConfig.cmake
  ${INSTALL_LIBDIR}/cmake/tavrel/tavrelConfigVersion.cmake
  bin/wiring_sample
  bin/legcut_preview
  share/tavrel/config/tavrel_params.yaml)
foreach(file IN LISTS expected_files)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "install test: ${file} is missing from the prefix")
  endif()
endforeach()

set(cxx_flags "")
set(linker_flags "")
if(SANITIZE_FLAGS)
  string(APPEND cxx_flags " -fsanitize=${SANITIZE_FLAGS}")
  string(APPEND linker_flags " -fsanitize=${SANITIZE_FLAGS}")
endif()
# Under TAVREL_WERROR the installed headers must compile warning-free in a user's build too.
if(WERROR)
  string(APPEND cxx_flags " -Werror")
endif()
set(flags_options "")
if(cxx_flags)
  set(flags_options "-DCMAKE_CXX_FLAGS=${cxx_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${linker_flags}")
endif()
run_step("configure the downstream project"
  "${CMAKE_COMMAND}" -S "${DOWNSTREAM_SOURCE_DIR}" -B "${downstream_build}"
  "-DCMAKE_PREFIX_PATH=${prefix}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
  "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  ${flags_options})

# The package must come from the prefix, not from the build tree or the system.
file(STRINGS "${downstream_build}/CMakeCache.txt" tavrel_dir_entry REGEX "^tavrel_DIR:")
string(REGEX REPLACE "^tavrel_DIR:[A-Z]+=" "" tavrel_dir "${tavrel_dir_entry}")
get_filename_component(tavrel_dir "${tavrel_dir}" REALPATH)
get_filename_component(real_prefix "${prefix}" REALPATH)
string(FIND "${tavrel_dir}" "${real_prefix}/" position)
if(NOT position EQUAL 0)
  message(FATAL_ERROR "install test: the downstream project found tavrel in '${tavrel_dir}', not in the prefix")
endif()

run_step("build the downstream project" "${CMAKE_COMMAND}" --build "${downstream_build}")
run_step("run the downstream program"
  "${CMAKE_COMMAND}" -E env --unset=TAVREL_PLUGIN_PATH --unset=LD_LIBRARY_PATH "${downstream_build}/downstream")
if(NOT step_output MATCHES "downstream: ok")
  message(FATAL_ERROR "install test: unexpected output of the downstream program:\n${step_output}")
endif()

# The same program built with pkg-config alone, against the prefix.
set(pc_env "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/${INSTALL_LIBDIR}/pkgconfig")
run_step("pkg-config of tavrel and tavrel-vda5050"
  ${pc_env} pkg-config --cflags --libs tavrel tavrel-vda5050)
string(STRIP "${step_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
set(sanitize_options "")
if(SANITIZE_FLAGS)
  set(sanitize_options "-fsanitize=${SANITIZE_FLAGS}")
endif()
run_step("build the downstream program with pkg-config"
  "${CXX_COMPILER}" ${sanitize_options} "${DOWNSTREAM_SOURCE_DIR}/main.cpp" -o "${WORK_DIR}/downstream_pc"
  "-DTAVREL_INSTALLED_CONFIG=\"${prefix}/share/tavrel/config/tavrel_params.yaml\""
  "-DTAVREL_INSTALLED_LIBDIR=\"${prefix}/${INSTALL_LIBDIR}\"" ${pc_flags} -ldl
  "-Wl,-rpath,${prefix}/${INSTALL_LIBDIR}")
run_step("run the pkg-config build"
  "${CMAKE_COMMAND}" -E env --unset=TAVREL_PLUGIN_PATH --unset=LD_LIBRARY_PATH "${WORK_DIR}/downstream_pc")
if(NOT step_output MATCHES "downstream: ok")
  message(FATAL_ERROR "install test: unexpected output of the pkg-config build:\n${step_output}")
endif()
