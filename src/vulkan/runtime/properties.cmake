# Physical-device properties and the SPIR-V capability set: the property table and its fill
# code, generated from the registry, and the capability set, generated from the SPIR-V grammar
# and the registry's capability list.
set(_vk_prop_gen_dir ${CMAKE_BINARY_DIR}/src/vulkan/runtime)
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
