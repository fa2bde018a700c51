# The X11 back-end against a private Xvfb: the connection probe, visuals and formats, surfaces
# and their queries; swapchains on the software path, and on the DRI3 and MIT-SHM paths through
# the test kit's X proxy, their frames read back with xwd.
pkg_check_modules(WSI_X11_TEST REQUIRED IMPORTED_TARGET
  xcb x11 x11-xcb xcb-dri3 xcb-present xcb-sync xcb-xfixes xcb-randr xshmfence)
zorn_add_tests(SUBSYSTEM wsi AREA x11
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsi_x11_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/wsi_x11_swapchain_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/wsi_x11_present_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/x11_proxy.cpp
          ${CMAKE_CURRENT_LIST_DIR}/wsi_display_randr_test.cpp
  LIBS ozk_driver korva_sim_link PkgConfig::LIBDRM PkgConfig::WSI_X11_TEST)
target_compile_definitions(wsi_x11_testobj PRIVATE VK_USE_PLATFORM_XCB_KHR)
