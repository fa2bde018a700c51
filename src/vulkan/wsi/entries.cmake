# The layer's entry tables (instance, physical device, device), generated from the wsi_ entry
# points its header declares; the driver layers them under its own.
set(_wsi_entry_header ${CMAKE_CURRENT_LIST_DIR}/wsi_entrypoints.h)
set(_wsi_entries_cpp ${CMAKE_BINARY_DIR}/src/vulkan/wsi/wsi_entries.cpp)
add_custom_command(
  OUTPUT ${_wsi_entries_cpp}
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_driver_entries.py
          --registry ${ZORN_REGISTRY_DIR} --out ${_wsi_entries_cpp}
          --source-root ${CMAKE_SOURCE_DIR}/src --prefix wsi_ --table wsi
          --declarations vulkan/wsi/wsi_entrypoints.h --headers ${_wsi_entry_header}
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_driver_entries.py ${ZORN_VKREG_DIR}/gen_vk_entrypoints.py
          ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML} ${_wsi_entry_header}
  COMMENT "Generating the window-system entry tables"
  VERBATIM)
zorn_add_area(LIB vk_wsi NAME wsi_entries
  SOURCES ${_wsi_entries_cpp}
  LIBS vk_runtime_generated)
