# Tests of resources: buffers, images, framebuffers, sample locations and format helpers.

# Vulkan format helpers and the packed driver version.
zorn_add_tests(SUBSYSTEM runtime AREA format
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spec_info_test.cpp
  LIBS vk_runtime)
target_compile_definitions(runtime_format_testobj PRIVATE
  ZORN_PRODUCT_VERSION="${ZORN_PRODUCT_VERSION}")
