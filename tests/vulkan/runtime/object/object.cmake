# Tests of objects: the object base, private data, debug names, logs, enum names, deferred operations.

# Debug-report callbacks, debug-utils messengers, object names and label stacks.
zorn_add_tests(SUBSYSTEM runtime AREA debug
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_test.cpp
  LIBS vk_runtime)

# Deferred operations and the per-command-buffer object list.
zorn_add_tests(SUBSYSTEM runtime AREA deferred
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deferred_test.cpp
  LIBS vk_runtime)

# Enumerant names.
zorn_add_tests(SUBSYSTEM runtime AREA enum
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/enum_test.cpp
  LIBS vk_runtime)

# The runtime log and VkResult error reports.
zorn_add_tests(SUBSYSTEM runtime AREA log
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp
  LIBS vk_runtime)

# The object header, object allocation, the default allocator and private data.
zorn_add_tests(SUBSYSTEM runtime AREA object
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/object_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/private_data_test.cpp
  LIBS vk_runtime)
