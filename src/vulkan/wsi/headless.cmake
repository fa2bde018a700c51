# The headless back-end.
zorn_add_area(LIB vk_wsi NAME wsi_headless
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsi_headless.cpp
  LIBS vk_runtime_generated zorn_util)
