# Resources: buffers, images, framebuffers, sample locations and format helpers.

# Vulkan format helpers and the packed driver version. The map to the internal pixel formats
# and the YCbCr plane layouts are generated from the registry (and the pixel-format table).
set(ZORN_PRODUCT_VERSION "1.0.0-devel" CACHE STRING
    "The product version: major.minor.patch, with a development suffix unless it is a release")
set(_vk_format_gen_dir ${CMAKE_BINARY_DIR}/src/vulkan/runtime/resources)
set(_vk_pixel_formats ${CMAKE_SOURCE_DIR}/src/util/format/pixel_formats.txt)
add_custom_command(
  OUTPUT ${_vk_format_gen_dir}/vk_format_map.cpp
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_format_map.py
          --registry ${ZORN_REGISTRY_DIR} --pixel-formats ${_vk_pixel_formats}
          --out ${_vk_format_gen_dir}/vk_format_map.cpp
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_format_map.py ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML}
          ${_vk_pixel_formats}
  COMMENT "Generating the Vulkan format map from the registry"
  VERBATIM)
add_custom_command(
  OUTPUT ${_vk_format_gen_dir}/vk_format_ycbcr.cpp
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_format_ycbcr.py
          --registry ${ZORN_REGISTRY_DIR} --out ${_vk_format_gen_dir}/vk_format_ycbcr.cpp
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_format_ycbcr.py ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML}
  COMMENT "Generating the Vulkan YCbCr plane layouts from the registry"
  VERBATIM)
zorn_add_area(LIB vk_runtime NAME vk_runtime_format
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spec_info.cpp
    ${_vk_format_gen_dir}/vk_format_map.cpp
    ${_vk_format_gen_dir}/vk_format_ycbcr.cpp
  LIBS zorn_util vk_api_header compiler_spirv)
target_compile_definitions(vk_runtime_format PRIVATE
  ZORN_PRODUCT_VERSION="${ZORN_PRODUCT_VERSION}")

# Runtime buffers, images and views, framebuffers and the standard sample locations.
zorn_add_area(LIB vk_runtime NAME vk_runtime_resources
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/buffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/framebuffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image.cpp
  LIBS zorn_util vk_runtime_generated)
