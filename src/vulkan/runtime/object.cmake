# The object base, object allocation, the default allocator and private data.
zorn_add_area(LIB vk_runtime NAME vk_runtime_object
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/object.cpp
    ${CMAKE_CURRENT_LIST_DIR}/private_data.cpp
  LIBS zorn_util vk_runtime_generated)
