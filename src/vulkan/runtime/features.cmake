# Device features: the feature table and its fill, set and check code, generated from the
# registry.
set(_vk_feat_gen_dir ${CMAKE_BINARY_DIR}/src/vulkan/runtime)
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
