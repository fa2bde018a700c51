# The shader IR builder of YCbCr-to-RGB conversions that drivers call from their texture
# lowering.
zorn_add_area(LIB vk_runtime NAME vk_runtime_ycbcr_build
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ycbcr_to_rgb.cpp
  LIBS compiler_ir vk_api_header zorn_util)
