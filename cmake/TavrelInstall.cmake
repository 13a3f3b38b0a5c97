# Installs the libraries, plug-ins, programs, headers and shipped config, a CMake package for
# find_package(tavrel CONFIG), pkg-config files and the systemd units, each in the component of the Debian
# package it belongs to (cmake/TavrelPackage.cmake). The plug-ins go beside the platform library, where
# the plug-in lookup searches, so the installed config finds them from any working directory.
include(CMakePackageConfigHelpers)

# The linked libraries carry the project's version in their file names and its major version in their
# SONAMEs (libtavrel.so.0); the plug-ins are opened by name and stay unversioned.
set(TAVREL_LINKED_LIBRARIES tavrel tavrel_robot tavrel_vda5050_wire tavrel_vda5050)
set_target_properties(${TAVREL_LINKED_LIBRARIES} PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# Downstream links the libraries as tavrel::vda5050 and tavrel::vda5050_wire, their names in this tree too.
set_target_properties(tavrel_vda5050 PROPERTIES EXPORT_NAME vda5050)
set_target_properties(tavrel_vda5050_wire PROPERTIES EXPORT_NAME vda5050_wire)
set_target_properties(tavrel_robot PROPERTIES EXPORT_NAME robot)
set_target_properties(tavrel_headers PROPERTIES EXPORT_NAME headers)
set_target_properties(tavrel_orderfeed PROPERTIES EXPORT_NAME orderfeed)
set_target_properties(tavrel_posefeed PROPERTIES EXPORT_NAME posefeed)
install(TARGETS ${TAVREL_LINKED_LIBRARIES} tavrel_headers
  EXPORT tavrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries NAMELINK_COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tavrel_orderfeed tavrel_posefeed EXPORT tavrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libraries)
install(TARGETS tavrel_vehicle tavrel_fleet_host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vehicle)
# The simulated vehicle is loaded by name, never linked: its library only, with the vehicle node.
install(TARGETS tavrel_simvehicle LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT vehicle)
install(TARGETS tavrel_fleetview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT fleetview)
install(TARGETS vda5050_lint legcut_preview wiring_sample demo_master
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

# The fleet of simulated vehicles (scripts/fleet_sim.sh) with the scripts it sources, as
# <prefix>/bin/tavrel_fleet_sim; it runs the installed programs on the installed configuration.
install(PROGRAMS scripts/fleet_sim.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/scripts COMPONENT tools)
install(FILES scripts/local_broker.sh scripts/fleet_view.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/scripts
  COMPONENT tools)
file(CREATE_LINK ../${CMAKE_INSTALL_DATADIR}/tavrel/scripts/fleet_sim.sh ${CMAKE_CURRENT_BINARY_DIR}/tavrel_fleet_sim
  SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavrel_fleet_sim DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

# The fleet view's page, where the installed program looks for it: ../share/tavrel/web/fleetview.
install(DIRECTORY apps/tavrel_fleetview/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/web/fleetview
  COMPONENT fleetview)
install(DIRECTORY include/ vda5050/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
# The platform layer's headers keep their own folders (robot/, robot_std_msgs/, ...) under tavrel/, and
# the exported targets put that directory on the include path, so `#include <robot/log.h>` still works.
install(DIRECTORY platform/include/ DESTINATION ${TAVREL_PLATFORM_INCLUDEDIR} COMPONENT development)
install(FILES plugins/vda5050_source_adapter.h plugins/goal_source_adapter.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavrel/plugins COMPONENT development)
install(FILES config/tavrel_params.yaml DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/config COMPONENT libraries)
install(FILES config/vehicle.yaml DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/config COMPONENT vehicle)
install(FILES config/fleetview.yaml DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/config COMPONENT fleetview)

# systemd units: a vehicle per parameter file (tavrel-vehicle@NAME reads /etc/tavrel/vehicle/NAME.yaml)
# and the fleet view. Written at install time, so that they name the programs under the prefix actually
# installed to (the Debian packages install to /usr, a plain install to /usr/local).
function(tavrel_install_unit unit component)
  install(CODE "set(TAVREL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/dist/systemd/${unit}\"
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${unit}\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${unit}\")"
    COMPONENT ${component})
endfunction()
tavrel_install_unit(tavrel-vehicle@.service vehicle)
tavrel_install_unit(tavrel-fleetview.service fleetview)

# pkg-config files, one per linked library, relocatable: their prefix is found from where they lie.
file(RELATIVE_PATH TAVREL_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(module tavrel-robot tavrel tavrel-vda5050-wire tavrel-vda5050)
  configure_file(dist/pkgconfig/${module}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${module}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${module}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()

set(TAVREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrel)
install(EXPORT tavrelTargets NAMESPACE tavrel:: DESTINATION ${TAVREL_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/tavrelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavrelConfig.cmake
  INSTALL_DESTINATION ${TAVREL_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavrelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavrelConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/tavrelConfigVersion.cmake
  DESTINATION ${TAVREL_CMAKE_DIR} COMPONENT development)
