# The object header, object allocation, the default allocator and private data.
zorn_add_tests(SUBSYSTEM runtime AREA object
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/object_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/private_data_test.cpp
  LIBS vk_runtime)
