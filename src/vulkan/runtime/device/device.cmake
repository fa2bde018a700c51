# Instances and devices: the loader interface, dispatch tables, extensions, features, properties.

# The runtime device and its generic commands.
zorn_add_area(LIB vk_runtime NAME vk_runtime_device
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/device.cpp
  LIBS zorn_util vk_runtime_generated)

# Loader interface, name maps, dispatch tables and trampolines.
#
# The name maps, slot maps, providers, entry and slot numbers, trampolines and the runtime's
# generic entry tables are generated from the registry. The generic tables hold one entry per
# vk_generic_<Command> function the runtime headers declare, so the headers are inputs too.
set(_vk_rt_gen_dir ${CMAKE_BINARY_DIR}/src/vulkan/runtime/device)
file(GLOB _vk_rt_headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../*/*.h)
set(_vk_entry_outputs
  ${_vk_rt_gen_dir}/vk_entrypoints.h
  ${_vk_rt_gen_dir}/vk_entrypoints.cpp
  ${_vk_rt_gen_dir}/vk_trampolines.cpp
  ${_vk_rt_gen_dir}/vk_generic_entries.cpp)
add_custom_command(
  OUTPUT ${_vk_entry_outputs}
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_entrypoints.py
          --registry ${ZORN_REGISTRY_DIR} --out ${_vk_rt_gen_dir}
          --source-root ${CMAKE_SOURCE_DIR}/src --generic-headers ${_vk_rt_headers}
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_entrypoints.py ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML}
          ${_vk_rt_headers}
  COMMENT "Generating the Vulkan entry-point tables from the registry"
  VERBATIM)
add_custom_target(vk_runtime_entry_files DEPENDS ${_vk_entry_outputs})

# Every area of the runtime includes the generated header through the records; linking this
# orders the generation before their compilation.
add_library(vk_runtime_generated INTERFACE)
target_include_directories(vk_runtime_generated INTERFACE ${CMAKE_BINARY_DIR}/src)
target_link_libraries(vk_runtime_generated INTERFACE vk_api_header)
add_dependencies(vk_runtime_generated vk_runtime_entry_files)

zorn_add_area(LIB vk_runtime NAME vk_runtime_entry
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
    ${_vk_rt_gen_dir}/vk_entrypoints.cpp
    ${_vk_rt_gen_dir}/vk_trampolines.cpp
    ${_vk_rt_gen_dir}/vk_generic_entries.cpp
  LIBS zorn_util vk_runtime_generated)

# Device features: the feature table and its fill, set and check code, generated from the
# registry.
set(_vk_feat_gen_dir ${CMAKE_BINARY_DIR}/src/vulkan/runtime/device)
set(_vk_feat_outputs ${_vk_feat_gen_dir}/vk_features.h ${_vk_feat_gen_dir}/vk_features.cpp)
add_custom_command(
  OUTPUT ${_vk_feat_outputs}
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_features.py
          --registry ${ZORN_REGISTRY_DIR} --out ${_vk_feat_gen_dir}
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_features.py ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML}
  COMMENT "Generating the Vulkan feature table from the registry"
  VERBATIM)
add_custom_target(vk_runtime_feature_files DEPENDS ${_vk_feat_outputs})
add_dependencies(vk_runtime_generated vk_runtime_feature_files)

zorn_add_area(LIB vk_runtime NAME vk_runtime_features
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/features.cpp
    ${_vk_feat_gen_dir}/vk_features.cpp
  LIBS zorn_util vk_runtime_generated)

# The runtime instance, the instance- and device-extension tables and physical-device
# enumeration.
#
# The extension tables are generated from the registry.
if(NOT TARGET PkgConfig::LIBDRM)
  pkg_check_modules(LIBDRM REQUIRED IMPORTED_TARGET GLOBAL libdrm)
endif()

set(_vk_ext_gen_dir ${CMAKE_BINARY_DIR}/src/vulkan/runtime/device)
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

# The runtime physical device and its generic commands.
zorn_add_area(LIB vk_runtime NAME vk_runtime_physdev
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physical_device.cpp
  LIBS zorn_util vk_runtime_generated)

# Physical-device properties and the SPIR-V capability set: the property table and its fill
# code, generated from the registry, and the capability set, generated from the SPIR-V grammar
# and the registry's capability list.
set(_vk_prop_gen_dir ${CMAKE_BINARY_DIR}/src/vulkan/runtime/device)
set(_vk_spirv_grammar ${ZORN_REGISTRY_DIR}/spirv/spirv.core.grammar.json)
set(_vk_prop_outputs ${_vk_prop_gen_dir}/vk_properties.h ${_vk_prop_gen_dir}/vk_properties.cpp)
set(_vk_caps_outputs ${_vk_prop_gen_dir}/vk_spirv_caps.h ${_vk_prop_gen_dir}/vk_spirv_caps.cpp)
add_custom_command(
  OUTPUT ${_vk_prop_outputs}
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_properties.py
          --registry ${ZORN_REGISTRY_DIR} --out ${_vk_prop_gen_dir}
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_properties.py ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML}
  COMMENT "Generating the Vulkan property table from the registry"
  VERBATIM)
add_custom_command(
  OUTPUT ${_vk_caps_outputs}
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_spirv_caps.py
          --registry ${ZORN_REGISTRY_DIR} --grammar ${_vk_spirv_grammar} --out ${_vk_prop_gen_dir}
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_spirv_caps.py ${ZORN_VKREG_DIR}/gen_vk_features.py
          ${ZORN_VKREG_DIR}/gen_vk_properties.py ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML}
          ${_vk_spirv_grammar}
  COMMENT "Generating the SPIR-V capability set from the grammar and the registry"
  VERBATIM)
add_custom_target(vk_runtime_property_files DEPENDS ${_vk_prop_outputs} ${_vk_caps_outputs})
add_dependencies(vk_runtime_generated vk_runtime_property_files)

zorn_add_area(LIB vk_runtime NAME vk_runtime_properties
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/properties.cpp
    ${_vk_prop_gen_dir}/vk_properties.cpp
    ${_vk_prop_gen_dir}/vk_spirv_caps.cpp
  LIBS zorn_util vk_runtime_generated)
