# The device descriptions from the PCI-id table and the force-probe filter.
zorn_add_tests(SUBSYSTEM devinfo AREA info
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korva_device_info_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_hwconfig_test.cpp
  LIBS korva_devinfo)
add_dependencies(devinfo_info_testobj korva_pci_id_table)
