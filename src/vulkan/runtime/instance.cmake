# The runtime instance, the instance- and device-extension tables and physical-device
# enumeration.
#
# The extension tables are generated from the registry.
if(NOT TARGET PkgConfig::LIBDRM)
  pkg_check_modules(LIBDRM REQUIRED IMPORTED_TARGET GLOBAL libdrm)
endif()

set(_vk_ext_gen_dir ${CMAKE_BINARY_DIR}/src/vulkan/runtime)
set(_vk_ext_outputs ${_vk_ext_gen_dir}/vk_extensions.h ${_vk_ext_gen_dir}/vk_extensions.cpp)
add_custom_command(
  OUTPUT ${_vk_ext_outputs}
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_extensions.py
          --registry ${ZORN_REGISTRY_DIR} --out ${_vk_ext_gen_dir}
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_extensions.py ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML}
  COMMENT "Generating the Vulkan extension tables from the registry"
  VERBATIM)
add_custom_target(vk_runtime_extension_files DEPENDS ${_vk_ext_outputs})
# Every runtime header may include the generated tables.
add_dependencies(vk_runtime_generated vk_runtime_extension_files)

zorn_add_area(LIB vk_runtime NAME vk_runtime_instance
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/instance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/extensions.cpp
    ${_vk_ext_gen_dir}/vk_extensions.cpp
  LIBS zorn_util vk_runtime_generated PkgConfig::LIBDRM compiler_ir)
