# The runtime physical device and its generic commands.
zorn_add_area(LIB vk_runtime NAME vk_runtime_physdev
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physical_device.cpp
  LIBS zorn_util vk_runtime_generated)
