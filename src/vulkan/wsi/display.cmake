# The display back-end: connectors and modes, display-plane surfaces and their queries,
# swapchains presenting through atomic commits, display control, the event thread and display
# fences.
zorn_add_area(LIB vk_wsi NAME wsi_display
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wsi_display_enum.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_display_surface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_display_swapchain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_display_control.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_display_events.cpp
  LIBS vk_runtime_generated zorn_util PkgConfig::LIBDRM)
