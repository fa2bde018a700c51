# The X11 back-end: connections and their probe, surfaces and their queries (XCB and Xlib),
# swapchains on the DRI3, MIT-SHM and plain-copy paths with their present threads; and the
# display back-end's acquisition of displays from an X server through RandR leases.
pkg_check_modules(WSI_XCB REQUIRED IMPORTED_TARGET
  xcb xcb-dri3 xcb-present xcb-xfixes xcb-sync xcb-randr xcb-shm xcb-keysyms x11-xcb xshmfence)
zorn_add_area(LIB vk_wsi NAME wsi_x11
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wsi_x11_connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_x11_surface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_x11_xlib.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_x11_swapchain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_x11_present.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_x11_dri3.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_display_randr.cpp
  LIBS vk_runtime_generated zorn_util PkgConfig::WSI_XCB)
target_compile_definitions(wsi_x11 PRIVATE VK_USE_PLATFORM_XCB_KHR VK_USE_PLATFORM_XLIB_KHR)
