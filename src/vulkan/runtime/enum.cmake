# Enumerant names of VkObjectType, VkResult and VkStructureType, generated from the registry.
set(_vk_enum_names_cpp ${CMAKE_BINARY_DIR}/src/vulkan/runtime/vk_enum_names.cpp)
add_custom_command(
  OUTPUT ${_vk_enum_names_cpp}
  COMMAND ${Python3_EXECUTABLE} ${ZORN_VKREG_DIR}/gen_vk_enum_names.py
          --registry ${ZORN_REGISTRY_DIR} --out ${_vk_enum_names_cpp}
  DEPENDS ${ZORN_VKREG_DIR}/gen_vk_enum_names.py ${ZORN_VKREG_SCRIPTS} ${ZORN_VKREG_XML}
  COMMENT "Generating the Vulkan enumerant names from the registry"
  VERBATIM)
zorn_add_area(LIB vk_runtime NAME vk_runtime_enum
  SOURCES ${_vk_enum_names_cpp}
  LIBS vk_api_header)
