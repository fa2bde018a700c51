# Runtime buffers, images and views, framebuffers and the standard sample locations.
zorn_add_area(LIB vk_runtime NAME vk_runtime_resources
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/buffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/framebuffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image.cpp
  LIBS zorn_util vk_runtime_generated)
