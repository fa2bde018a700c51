# L3 partitionings, URB size and split, shared-local-memory encoding. The golden file comes from
# an independent reference model (l3_urb_oracle.py); a script test keeps the two in step.
zorn_add_tests(SUBSYSTEM devinfo AREA l3urb
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_l3_urb_test.cpp
  LIBS korva_devinfo)
add_dependencies(devinfo_l3urb_testobj korva_pci_id_table)
target_compile_definitions(devinfo_l3urb_testobj PRIVATE
  "KORVA_L3_URB_GOLDEN=\"${CMAKE_CURRENT_LIST_DIR}/l3_urb_golden.txt\"")
zorn_add_script_test(NAME devinfo_l3_urb_oracle LABEL devinfo
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/l3_urb_oracle.py
    --data ${CMAKE_SOURCE_DIR}/src/korva/devinfo/korva_pci_ids.json
    --check ${CMAKE_CURRENT_LIST_DIR}/l3_urb_golden.txt)
