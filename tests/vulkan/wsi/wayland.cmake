# The Wayland back-end against a private weston (headless, pixman renderer): formats, surface
# queries and shared-memory swapchains for real; and against the test kit's compositor on
# libwayland-server, which records requests in order: the newer protocols, pacing, feedback and
# colour management.
pkg_check_modules(WSI_WL_TEST REQUIRED IMPORTED_TARGET wayland-client wayland-server)
set(_xdg_xml /usr/share/wayland-protocols/stable/xdg-shell/xdg-shell.xml)
set(_xdg_dir ${CMAKE_BINARY_DIR}/tests/vulkan/wsi/wayland)
add_custom_command(
  OUTPUT ${_xdg_dir}/xdg-shell-client-protocol.h ${_xdg_dir}/xdg-shell-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_xdg_dir}
  COMMAND ${ZORN_WAYLAND_SCANNER} client-header ${_xdg_xml} ${_xdg_dir}/xdg-shell-client-protocol.h
  COMMAND ${ZORN_WAYLAND_SCANNER} private-code ${_xdg_xml} ${_xdg_dir}/xdg-shell-protocol.c
  DEPENDS ${_xdg_xml}
  COMMENT "Generating the xdg-shell protocol glue of the tests"
  VERBATIM)
zorn_add_tests(SUBSYSTEM wsi AREA wayland
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsi_wl_weston_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/wsi_wl_protocol_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/wl_test_compositor.cpp
          ${_xdg_dir}/xdg-shell-protocol.c ${_xdg_dir}/xdg-shell-client-protocol.h
  LIBS ozk_driver korva_sim_link vk_wsi PkgConfig::LIBDRM PkgConfig::WSI_WL_TEST)
target_include_directories(wsi_wayland_testobj PRIVATE ${_xdg_dir}
  ${CMAKE_BINARY_DIR}/src/vulkan/wsi/wayland)
add_dependencies(wsi_wayland_testobj wsi_wayland)
target_compile_definitions(wsi_wayland_testobj PRIVATE VK_USE_PLATFORM_WAYLAND_KHR)

# Fuzz entry point over the reader of the compositor's format tables.
zorn_add_fuzzer(NAME wsi_fuzz_wl_format_table LABEL wsi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wl_format_table_fuzz.cpp
  LIBS vk_wsi zorn_util
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/wsi_fuzz_wl_format_table)
add_dependencies(wsi_fuzz_wl_format_table_entry wsi_wayland)
