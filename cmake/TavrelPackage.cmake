# Debian packages (`make package`): the libraries, their development files, the vehicle node with the
# simulated driver, the fleet view, and the tools; dependencies on other packages come from the shared
# libraries each binary links (dpkg-shlibdeps), those among our own packages are stated here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavrel)
set(CPACK_PACKAGE_VENDOR "tavrel")
set(CPACK_PACKAGE_CONTACT "tavrel maintainers <maintainers@tavrel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mission core and VDA 5050 vehicle for mobile robots")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found in the staging tree, not in an installed package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENTS_ALL libraries development vehicle fleetview tools)

set(tavrel_exact "(= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_NAME libtavrel${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARIES_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARIES_DESCRIPTION "tavrel's shared libraries and plug-ins
 The mission core (libtavrel), its robot middleware layer, the VDA 5050
 wire format and vehicle agent, and the order and goal-pose plug-ins.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtavrel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libtavrel${PROJECT_VERSION_MAJOR} ${tavrel_exact}, libyaml-cpp-dev, libboost-dev")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "tavrel's headers, CMake package and pkg-config files
 For building a host, a plug-in or a vehicle driver against tavrel,
 with find_package(tavrel) or pkg-config.")

set(CPACK_DEBIAN_VEHICLE_PACKAGE_NAME tavrel-vehicle)
set(CPACK_DEBIAN_VEHICLE_PACKAGE_DEPENDS "libtavrel${PROJECT_VERSION_MAJOR} ${tavrel_exact}")
set(CPACK_COMPONENT_VEHICLE_DESCRIPTION "tavrel's VDA 5050 vehicle node, fleet host and simulated vehicle
 tavrel_vehicle drives a robot for a fleet controller over MQTT;
 tavrel_fleet_host runs many simulated vehicles in one process.
 A systemd unit runs one vehicle per parameter file.")

set(CPACK_DEBIAN_FLEETVIEW_PACKAGE_NAME tavrel-fleetview)
set(CPACK_COMPONENT_FLEETVIEW_DESCRIPTION "tavrel's fleet view: every vehicle on a broker in a web page
 A read-only watcher of a VDA 5050 broker that serves a live page of the fleet.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tavrel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libtavrel${PROJECT_VERSION_MAJOR} ${tavrel_exact}")
# tavrel_fleet_sim runs the vehicle node and, with --view, the fleet view.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "tavrel-vehicle ${tavrel_exact}, tavrel-fleetview ${tavrel_exact}, mosquitto")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "tavrel's tools and examples
 vda5050_lint checks a VDA 5050 message as a vehicle reads it;
 legcut_preview shows the legs of an order; demo_master is a small
 fleet controller; wiring_sample wires the core into a node by hand;
 tavrel_fleet_sim runs a fleet of simulated vehicles.")

# Each package's own copyright and changelog, as Debian's policy asks; the libraries' package runs
# ldconfig through a trigger.
configure_file(dist/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -n -9 -f -k ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
foreach(component libraries development vehicle fleetview tools)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES dist/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
foreach(upper LIBRARIES VEHICLE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/dist/debian/triggers)
endforeach()

include(CPack)
