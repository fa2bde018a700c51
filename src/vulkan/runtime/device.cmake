# The runtime device and its generic commands.
zorn_add_area(LIB vk_runtime NAME vk_runtime_device
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/device.cpp
  LIBS zorn_util vk_runtime_generated)
