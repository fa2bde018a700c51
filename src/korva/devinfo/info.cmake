# The device description: the PCI-id table generated from korva_pci_ids.json, the lookup and
# force-probe filter, the hardware-configuration reader, stepping and workarounds.
set(_korva_pci_json ${CMAKE_CURRENT_LIST_DIR}/korva_pci_ids.json)
set(_korva_pci_gen ${CMAKE_SOURCE_DIR}/tools/devinfo/gen_pci_id_table.py)
set(_korva_pci_table ${CMAKE_BINARY_DIR}/src/korva/devinfo/korva_pci_id_table.h)
add_custom_command(
  OUTPUT ${_korva_pci_table}
  COMMAND ${Python3_EXECUTABLE} ${_korva_pci_gen} --input ${_korva_pci_json} --output ${_korva_pci_table}
  DEPENDS ${_korva_pci_json} ${_korva_pci_gen}
  COMMENT "Generating the PCI-id table")
add_custom_target(korva_pci_id_table DEPENDS ${_korva_pci_table})

zorn_add_area(LIB korva_devinfo NAME korva_devinfo_info
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korva_device_info.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_hwconfig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_workarounds.cpp
    ${_korva_pci_table}
  LIBS zorn_util)
add_dependencies(korva_devinfo_info korva_pci_id_table)
