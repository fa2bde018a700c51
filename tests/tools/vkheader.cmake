# The generated Vulkan API header.
#
# vk_layout_check_*: every structure and union the header declares must have the size and
# alignment worked out from the registry for the target ABI; the assertions are compiled as C++
# and as C11 with every platform section enabled, and once more as C11 with none (so the
# platform-independent part stands on its own). vk_header_values: values and declarations
# checked against the API as applications know it. vkreg_facts: the registry model against
# the counts measured on the registry.

set(_vk_layout_dir "${CMAKE_CURRENT_BINARY_DIR}/vkheader")
set(_vk_layout_cpp "${_vk_layout_dir}/vk_layout_check.cpp")
set(_vk_layout_c "${_vk_layout_dir}/vk_layout_check.c")
add_custom_command(
  OUTPUT "${_vk_layout_cpp}" "${_vk_layout_c}"
  COMMAND "${Python3_EXECUTABLE}" "${ZORN_VKREG_DIR}/vklayout.py"
          --registry "${ZORN_REGISTRY_DIR}" --cpp "${_vk_layout_cpp}" --c "${_vk_layout_c}"
  DEPENDS "${ZORN_VKREG_DIR}/vklayout.py" ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML}
  COMMENT "Generating the Vulkan record layout checks"
  VERBATIM)

# The window-system headers the platform sections include.
pkg_check_modules(ZORN_VK_NATIVE REQUIRED xcb x11 xrandr wayland-client)
set(_vk_all_platforms
  VK_USE_PLATFORM_XCB_KHR VK_USE_PLATFORM_XLIB_KHR VK_USE_PLATFORM_XLIB_XRANDR_EXT
  VK_USE_PLATFORM_WAYLAND_KHR VK_ENABLE_BETA_EXTENSIONS)

function(_zorn_vk_header_test name source)
  cmake_parse_arguments(V "" "" "DEFINES" ${ARGN})
  add_executable(${name} "${source}")
  target_link_libraries(${name} PRIVATE vk_api_header)
  target_include_directories(${name} PRIVATE ${ZORN_VK_NATIVE_INCLUDE_DIRS})
  target_compile_definitions(${name} PRIVATE ${V_DEFINES})
  zorn_add_script_test(NAME ${name} LABEL tools COMMAND ${name})
endfunction()

_zorn_vk_header_test(vk_layout_check_cpp "${_vk_layout_cpp}" DEFINES ${_vk_all_platforms})
_zorn_vk_header_test(vk_layout_check_c "${_vk_layout_c}" DEFINES ${_vk_all_platforms})
_zorn_vk_header_test(vk_layout_check_c_core "${_vk_layout_c}" DEFINES VK_NO_PROTOTYPES)
_zorn_vk_header_test(vk_header_values "${CMAKE_CURRENT_SOURCE_DIR}/vk_header_values_test.cpp"
                     DEFINES ${_vk_all_platforms})

zorn_add_script_test(NAME vkreg_facts LABEL tools
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/vkreg_facts_test.py"
          --registry "${ZORN_REGISTRY_DIR}" --modules "${ZORN_VKREG_DIR}")
