# Objects: the object base, private data, debug names, logs, enum names, deferred operations.

# Debug-report callbacks, debug-utils messengers, object names and label stacks.
zorn_add_area(LIB vk_runtime NAME vk_runtime_debug
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug.cpp
  LIBS zorn_util vk_runtime_generated)

# Deferred operations and the per-command-buffer object list.
zorn_add_area(LIB vk_runtime NAME vk_runtime_deferred
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/deferred_operation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cmd_object_list.cpp
  LIBS zorn_util vk_runtime_generated)

# Enumerant names of VkObjectType, VkResult and VkStructureType, generated from the registry.
set(_vk_enum_names_cpp ${CMAKE_BINARY_DIR}/src/vulkan/runtime/object/vk_enum_names.cpp)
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

# The runtime log and VkResult error reports.
zorn_add_area(LIB vk_runtime NAME vk_runtime_log
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  LIBS zorn_util vk_runtime_generated)

# The object base, object allocation, the default allocator and private data.
zorn_add_area(LIB vk_runtime NAME vk_runtime_object
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/object.cpp
    ${CMAKE_CURRENT_LIST_DIR}/private_data.cpp
  LIBS zorn_util vk_runtime_generated)
