# Installs the libraries, plug-ins, programs, headers and shipped config, and a CMake package for
# find_package(tavrel CONFIG). The plug-ins go beside the platform library, where the plug-in lookup
# searches, so the installed config finds them from any working directory.
include(CMakePackageConfigHelpers)

# Downstream links the libraries as tavrel::vda5050 and tavrel::vda5050_wire, their names in this tree too.
set_target_properties(tavrel_vda5050 PROPERTIES EXPORT_NAME vda5050)
set_target_properties(tavrel_vda5050_wire PROPERTIES EXPORT_NAME vda5050_wire)
install(TARGETS tavrel tavrel_robot tavrel_headers tavrel_orderfeed tavrel_posefeed tavrel_vda5050_wire
  tavrel_vda5050
  EXPORT tavrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tavrel_vehicle tavrel_fleet_host tavrel_fleetview vda5050_lint legcut_preview wiring_sample
  demo_master RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The simulated vehicle is loaded by name, never linked: its library only.
install(TARGETS tavrel_simvehicle LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The fleet view's page, where the installed program looks for it: ../share/tavrel/web/fleetview.
install(DIRECTORY apps/tavrel_fleetview/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/web/fleetview)
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY platform/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY vda5050/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES plugins/vda5050_source_adapter.h plugins/goal_source_adapter.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavrel/plugins)
install(FILES config/tavrel_params.yaml config/vehicle.yaml config/fleetview.yaml DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrel/config)

set(TAVREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavrel)
install(EXPORT tavrelTargets NAMESPACE tavrel:: DESTINATION ${TAVREL_CMAKE_DIR})
configure_package_config_file(cmake/tavrelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavrelConfig.cmake
  INSTALL_DESTINATION ${TAVREL_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavrelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavrelConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/tavrelConfigVersion.cmake
  DESTINATION ${TAVREL_CMAKE_DIR})
