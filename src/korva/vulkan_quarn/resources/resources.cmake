# Resources and formats: buffers, events, images and views, the format table and format queries.

# The format table, generated from ozk_formats.txt and checked against the registry, its
# lookups, and the format-feature and image-format queries.
set(_ozk_fmt_gen ${CMAKE_SOURCE_DIR}/tools/vulkan_quarn/gen_ozk_format_table.py)
set(_ozk_fmt_data ${CMAKE_CURRENT_LIST_DIR}/ozk_formats.txt)
set(_ozk_fmt_table ${CMAKE_BINARY_DIR}/src/korva/vulkan_quarn/ozk_format_table.cpp)
add_custom_command(
  OUTPUT ${_ozk_fmt_table}
  COMMAND ${Python3_EXECUTABLE} ${_ozk_fmt_gen} --registry ${ZORN_REGISTRY_DIR} --data ${_ozk_fmt_data}
          --out ${_ozk_fmt_table}
  DEPENDS ${_ozk_fmt_gen} ${_ozk_fmt_data} ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML}
  COMMENT "Generating the driver's format table"
  VERBATIM)
zorn_add_area(LIB ozk_driver NAME ozk_formats
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_format_features.cpp
    ${_ozk_fmt_table}
  LIBS vk_runtime_generated korva_qsf korva_devinfo zorn_util)

# Images: creation and memory layout, auxiliary-surface state by layout, memory requirements,
# binding and subresource layouts; image and buffer views.
zorn_add_area(LIB ozk_driver NAME ozk_images
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_image_aux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_image_view.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_image_memory.cpp
  LIBS vk_runtime_generated korva_qsf korva_devinfo zorn_util)

# Buffers, buffer surface states, sparse binding and events.
zorn_add_area(LIB ozk_driver NAME ozk_resources
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ozk_buffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ozk_event.cpp
  LIBS vk_runtime_generated korva_devinfo korva_qsf zorn_util)
