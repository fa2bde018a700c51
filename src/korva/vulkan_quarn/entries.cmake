# The driver's entry tables, generated from the ozk_ entry points its headers declare.
file(GLOB_RECURSE _ozk_entry_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.h)
set(_ozk_entries_cpp ${CMAKE_BINARY_DIR}/src/korva/vulkan_quarn/ozk_entries.cpp)
add_custom_command(
  OUTPUT ${_ozk_entries_cpp}
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_driver_entries.py
          --registry ${ZORN_REGISTRY_DIR} --out ${_ozk_entries_cpp}
          --source-root ${CMAKE_SOURCE_DIR}/src --prefix ozk_ --table ozk
          --declarations korva/vulkan_quarn/ozk_entrypoints.h --headers ${_ozk_entry_headers}
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_driver_entries.py ${ZORN_VKREG_DIR}/gen_vk_entrypoints.py
          ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML} ${_ozk_entry_headers}
  COMMENT "Generating the driver's entry tables"
  VERBATIM)
zorn_add_area(LIB ozk_driver NAME ozk_entries
  SOURCES ${_ozk_entries_cpp}
  LIBS vk_runtime_generated korva_devinfo)
