# SPIR-V stage to shader IR: the front end with the device's capabilities and descriptor sizes,
# the clean-up passes, stage code sources and the subgroup-size rule.
zorn_add_area(LIB vk_runtime NAME vk_runtime_spirv_translate
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/spirv_translate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirv_translate_caps.cpp
  LIBS zorn_util vk_runtime_generated compiler_ir compiler_spirv)
