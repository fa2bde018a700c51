# The debug identifier block and the device and driver UUIDs, and the build settings they carry.
set(KORVA_PCI_VENDOR_ID "0x4b56" CACHE STRING "PCI vendor id of the GPUs this driver drives")
set(KORVA_VERSION_TEXT "0.1.0-devel" CACHE STRING "Product version text of the driver")
if(NOT DEFINED KORVA_SOURCE_REVISION)
  execute_process(COMMAND git rev-parse --short=12 HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE _korva_rev OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _korva_rev_rc ERROR_QUIET)
  if(NOT _korva_rev_rc EQUAL 0 OR _korva_rev STREQUAL "")
    set(_korva_rev "unknown")
  endif()
  set(KORVA_SOURCE_REVISION "git-${_korva_rev}" CACHE STRING "Source revision text of the driver")
endif()

zorn_add_area(LIB korva_devinfo NAME korva_devinfo_ident
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/korva_debug_identifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/korva_uuid.cpp
  LIBS zorn_util blake3)
# The vendor id is part of the interface: whatever links the device information sees it.
target_compile_definitions(korva_devinfo PUBLIC KORVA_PCI_VENDOR_ID=${KORVA_PCI_VENDOR_ID})
target_compile_definitions(korva_devinfo_ident PUBLIC KORVA_PCI_VENDOR_ID=${KORVA_PCI_VENDOR_ID})
target_compile_definitions(korva_devinfo_ident PRIVATE
  "KORVA_VERSION_TEXT=\"${KORVA_VERSION_TEXT}\""
  "KORVA_SOURCE_REVISION=\"${KORVA_SOURCE_REVISION}\"")
