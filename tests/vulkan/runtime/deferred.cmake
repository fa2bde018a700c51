# Deferred operations and the per-command-buffer object list.
zorn_add_tests(SUBSYSTEM runtime AREA deferred
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deferred_test.cpp
  LIBS vk_runtime)
