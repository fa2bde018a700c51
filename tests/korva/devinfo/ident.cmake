# The debug identifier block and the UUIDs; an independent Python reader checks what the driver
# writes and recomputes the driver UUID with b3sum.
zorn_add_tests(SUBSYSTEM devinfo AREA ident
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/korva_ident_test.cpp
  LIBS korva_devinfo)

add_executable(korva_ident_dump ${CMAKE_CURRENT_LIST_DIR}/korva_ident_dump.cpp)
target_link_libraries(korva_ident_dump PRIVATE korva_devinfo)
add_dependencies(korva_ident_dump korva_pci_id_table)
zorn_add_script_test(NAME devinfo_ident_reader LABEL devinfo
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/ident_reader.py
    --dump-tool $<TARGET_FILE:korva_ident_dump>
    --vendor-id ${KORVA_PCI_VENDOR_ID}
    --version-text "${KORVA_VERSION_TEXT}"
    --source-revision "${KORVA_SOURCE_REVISION}")
target_compile_definitions(devinfo_ident_testobj PRIVATE
  "KORVA_VERSION_TEXT=\"${KORVA_VERSION_TEXT}\""
  "KORVA_SOURCE_REVISION=\"${KORVA_SOURCE_REVISION}\"")
