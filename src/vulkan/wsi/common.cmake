# The device state, surfaces, the swapchain core, images, DRM images and their sync, acquire and
# present, and present timing.
zorn_add_area(LIB vk_wsi NAME wsi_common
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wsi_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_surface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_swapchain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_image.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_common_drm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_present.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_timing.cpp
  LIBS vk_runtime_generated zorn_util PkgConfig::LIBDRM)
