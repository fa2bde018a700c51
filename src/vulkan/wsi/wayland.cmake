# The Wayland back-end: the display connection and formats, surfaces, swapchains, present and
# pacing, presentation feedback and colour management. The client side of the protocols beyond
# Debian's core one is generated with wayland-scanner from the protocol descriptions in
# registry/wayland.
pkg_check_modules(WSI_WAYLAND REQUIRED IMPORTED_TARGET wayland-client)
find_program(ZORN_WAYLAND_SCANNER wayland-scanner REQUIRED)
set(ZORN_WAYLAND_PROTOCOL_DIR ${ZORN_REGISTRY_DIR}/wayland)
set(ZORN_WAYLAND_PROTOCOLS
  linux-dmabuf-v1 presentation-time fifo-v1 commit-timing-v1 color-management-v1
  tearing-control-v1 linux-drm-syncobj-v1 wl-fixes)
set(ZORN_WAYLAND_GEN_DIR ${CMAKE_BINARY_DIR}/src/vulkan/wsi/wayland)
set(_wl_protocol_sources "")
foreach(_p IN LISTS ZORN_WAYLAND_PROTOCOLS)
  set(_xml ${ZORN_WAYLAND_PROTOCOL_DIR}/${_p}.xml)
  set(_h ${ZORN_WAYLAND_GEN_DIR}/${_p}-client-protocol.h)
  set(_c ${ZORN_WAYLAND_GEN_DIR}/${_p}-protocol.c)
  add_custom_command(
    OUTPUT ${_h} ${_c}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZORN_WAYLAND_GEN_DIR}
    COMMAND ${ZORN_WAYLAND_SCANNER} client-header ${_xml} ${_h}
    COMMAND ${ZORN_WAYLAND_SCANNER} private-code ${_xml} ${_c}
    DEPENDS ${_xml}
    COMMENT "Generating the ${_p} protocol glue"
    VERBATIM)
  list(APPEND _wl_protocol_sources ${_c} ${_h})
endforeach()
zorn_add_area(LIB vk_wsi NAME wsi_wayland
  SOURCES
    ${_wl_protocol_sources}
    ${CMAKE_CURRENT_LIST_DIR}/wsi_wl_shim.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_wl_display.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_wl_surface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_wl_swapchain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_wl_present.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_wl_feedback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsi_wl_color.cpp
  LIBS vk_runtime_generated zorn_util PkgConfig::WSI_WAYLAND)
target_include_directories(wsi_wayland PUBLIC ${ZORN_WAYLAND_GEN_DIR})
target_compile_definitions(wsi_wayland PRIVATE VK_USE_PLATFORM_WAYLAND_KHR)
# Users of the back-end's header (its tests) see the generated protocol headers too.
target_include_directories(vk_wsi PUBLIC ${ZORN_WAYLAND_GEN_DIR})
